#include "shell/gtk/downloads_gtk.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"
#include "shell/automatic_downloads.hpp"
#include "shell/download_names.hpp"
#include "shell/gtk/default_program_gtk.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
#include "shell/gtk/notices_gtk.hpp"
#include "shell/gtk/browsing_texts_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

constexpr int download_folder_mode = 0755;

std::filesystem::path download_folder() {
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return download_folder_for(configured ? configured : "", g_get_home_dir());
}

// Destinations given to downloads that have not ended: the engine creates a file there only
// once data arrives, so downloads of one name decided together would otherwise get one path.
// Used on the UI thread alone.
std::set<std::filesystem::path>& destinations_in_use() {
    static std::set<std::filesystem::path> paths;
    return paths;
}

constexpr const char* reserved_destination_key = "brevix-download-destination";

void release_destination(gpointer path) {
    auto* reserved = static_cast<std::filesystem::path*>(path);
    destinations_in_use().erase(*reserved);
    delete reserved;
}

// Anything at that path, a dangling symbolic link included, or a path that cannot be looked
// at, counts as taken: a download never replaces or writes through what is there.
bool is_taken(const std::filesystem::path& path) {
    if (destinations_in_use().contains(path)) {
        return true;
    }
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return error ? status.type() != std::filesystem::file_type::not_found
                 : std::filesystem::exists(status);
}

// The engine writes a download under its name with this added until it is complete.
constexpr std::string_view partial_file_suffix = ".wkdownload";
constexpr const char* download_reported_key = "brevix-download-reported";
// Refused by the page's rule: no failure to tell in the window.
constexpr const char* download_refused_key = "brevix-download-refused";

void refuse(WebKitDownload* download, const std::string& why) {
    platform::write_diagnostic("download not saved: " + why);
    g_object_set_data(G_OBJECT(download), download_reported_key, GINT_TO_POINTER(1));
    webkit_download_cancel(download);
}

// Sets the download's destination in the download folder, or cancels it with a line saying why.
void save_in_download_folder(WebKitDownload* download, const char* suggested) {
    const std::filesystem::path folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), download_folder_mode) != 0) {
        const int error = errno;
        refuse(download,
               "cannot create " + folder.string() + ": " + platform::os_error_text(error));
        return;
    }
    const std::size_t longest_name =
        longest_download_name(pathconf(folder.c_str(), _PC_NAME_MAX), partial_file_suffix);
    auto destination =
        choose_download_path(folder, suggested ? suggested : "", is_taken, longest_name);
    if (!destination) {
        refuse(download, destination.error().message);
        return;
    }
    // Should a file appear under the chosen name meanwhile, WebKit fails the download
    // rather than replace it.
    webkit_download_set_allow_overwrite(download, FALSE);
    GError* raw_error = nullptr;
    const GCharPtr uri(g_filename_to_uri(destination->c_str(), nullptr, &raw_error));
    if (!uri) {
        GErrorPtr error(raw_error);
        refuse(download, error.get()->message);
        return;
    }
    destinations_in_use().insert(*destination);
    // Released when the download object goes, after its end.
    g_object_set_data_full(G_OBJECT(download), reserved_destination_key,
                           new std::filesystem::path(*destination), release_destination);
    webkit_download_set_destination(download, uri.get());
}

constexpr const char* download_failed_key = "brevix-download-failed";
constexpr const char* download_verdict_key = "brevix-download-verdict";
constexpr const char* page_downloads_key = "brevix-page-downloads";

// Downloads held while the user is asked whether the page may save them.
struct Question {
    struct Held {
        GObjectRef<WebKitDownload> download;
        std::string suggested;
    };
    std::vector<Held> held;
    std::shared_ptr<NoticeRef> notice;
    unsigned page = 0;  // the load that asked
};

// What the downloads of one web view's pages may do; reset at each new page.
struct PageDownloads {
    AutomaticDownloadRule rule;
    unsigned page = 0;
    std::shared_ptr<Question> question;  // the one open, if any
};

// Shared, so that a question's buttons can outlive neither the view nor the state unseen.
using PageDownloadsRef = std::shared_ptr<PageDownloads>;

PageDownloadsRef* page_downloads_of(WebKitWebView* view) {
    return view != nullptr
               ? static_cast<PageDownloadsRef*>(g_object_get_data(G_OBJECT(view), page_downloads_key))
               : nullptr;
}

void refuse_held(Question& question, std::string_view why) {
    for (const auto& held : question.held) {
        platform::write_diagnostic("download not saved: " + held.suggested + ": " +
                                   std::string(why));
        g_object_set_data(G_OBJECT(held.download.get()), download_reported_key, GINT_TO_POINTER(1));
        webkit_download_cancel(held.download.get());
    }
    question.held.clear();
}

void answer(const std::weak_ptr<PageDownloads>& state, const std::shared_ptr<Question>& question,
            bool allowed) {
    if (const auto page = state.lock(); page && page->page == question->page) {
        if (allowed) {
            page->rule.allow_all();
        } else {
            page->rule.refuse_all();
        }
    }
    if (allowed) {
        for (const auto& held : question->held) {
            save_in_download_folder(held.download.get(), held.suggested.c_str());
        }
        question->held.clear();
    } else {
        refuse_held(*question, "the user refused the page's downloads");
    }
    if (question->notice) {
        question->notice->close();
    }
}

// Holds `download` until the user answers, asking once for all that come meanwhile.
void hold_and_ask(WebKitDownload* download, const char* suggested, const PageDownloadsRef& page,
                  NoticeArea& notices) {
    if (!page->question) {
        auto question = std::make_shared<Question>();
        question->page = page->page;
        const std::weak_ptr<PageDownloads> state = page;
        std::vector<NoticeButton> buttons;
        buttons.push_back({browsing_texts().automatic_downloads_allow,
                           [state, question](const std::shared_ptr<NoticeRef>&) {
                               answer(state, question, true);
                           }});
        buttons.push_back({browsing_texts().automatic_downloads_refuse,
                           [state, question](const std::shared_ptr<NoticeRef>&) {
                               answer(state, question, false);
                           }});
        // Closed unanswered (or its window gone): the downloads held go, and the next ones
        // of the page are asked about again.
        const std::weak_ptr<Question> asked = question;
        question->notice = notices.show(
            GTK_MESSAGE_QUESTION, browsing_texts().automatic_downloads_question,
            std::move(buttons), [state, asked] {
                const auto open = asked.lock();
                if (!open) {
                    return;
                }
                refuse_held(*open, "the question was closed unanswered");
                if (const auto current = state.lock(); current && current->question == open) {
                    current->question.reset();
                }
            });
        page->question = question;
        platform::write_diagnostic("a page started downloads by itself: asking before saving more");
    }
    page->question->held.push_back({add_ref(download), suggested ? suggested : ""});
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const auto verdict = static_cast<DownloadVerdict>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(download), download_verdict_key)));
    WebKitWebView* view = webkit_download_get_web_view(download);
    PageDownloadsRef* page = page_downloads_of(view);
    NoticeArea* notices = view != nullptr ? notice_area_of(view) : nullptr;
    if (verdict == DownloadVerdict::ask && page != nullptr && notices != nullptr) {
        hold_and_ask(download, suggested, *page, *notices);  // answered asynchronously
        return TRUE;
    }
    save_in_download_folder(download, suggested);
    return TRUE;
}

// The name the user knows the file by: where it was saved, or else what the server proposed.
std::string shown_name(WebKitDownload* download) {
    if (const char* destination = webkit_download_get_destination(download)) {
        if (const GCharPtr path{g_filename_from_uri(destination, nullptr, nullptr)}) {
            const GCharPtr name(g_filename_display_basename(path.get()));
            return name.get();
        }
    }
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* suggested =
        response != nullptr ? webkit_uri_response_get_suggested_filename(response) : nullptr;
    if (suggested != nullptr) {
        return suggested;
    }
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return address != nullptr ? address : "";
}

// Hands `uri` to the desktop's default program for it; a failure replaces the notice's text.
void open_with_default_program(const std::string& uri, std::shared_ptr<NoticeRef> notice,
                               std::string failure_text) {
    gtk::open_with_default_program(
        uri, nullptr,
        [notice = std::move(notice),
         failure_text = std::move(failure_text)](std::string_view reason) {
            platform::write_diagnostic(failure_text + " (" + std::string(reason) + ")");
            notice->change(GTK_MESSAGE_WARNING, failure_text);
        });
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data(G_OBJECT(download), download_failed_key, GINT_TO_POINTER(1));
    if (g_object_get_data(G_OBJECT(download), download_reported_key) == nullptr) {
        platform::write_diagnostic("download failed: " + shown_name(download) + ": " +
                                   (error != nullptr ? error->message : "no reason given"));
    }
}

// The engine reports a download whose connection closed early as complete: fewer bytes than
// the response promised make it a failure, and the piece saved goes again, so that no cut
// file passes for the whole one.
void fail_if_cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 promised =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    const guint64 received = webkit_download_get_received_data_length(download);
    const char* destination = webkit_download_get_destination(download);
    if (promised == 0 || received >= promised || destination == nullptr ||
        g_object_get_data(G_OBJECT(download), download_failed_key) != nullptr) {
        return;
    }
    platform::write_diagnostic("download failed: " + shown_name(download) +
                               ": the connection closed after " + std::to_string(received) +
                               " of " + std::to_string(promised) + " bytes");
    g_object_set_data(G_OBJECT(download), download_failed_key, GINT_TO_POINTER(1));
    if (const GCharPtr path{g_filename_from_uri(destination, nullptr, nullptr)}) {
        g_unlink(path.get());
    }
}

// WebKit reports the end of every download here, after "failed" for one that failed.
void on_download_finished(WebKitDownload* download, gpointer) {
    // The file is there now, or never will be.
    g_object_set_data(G_OBJECT(download), reserved_destination_key, nullptr);
    fail_if_cut_short(download);
    WebKitWebView* view = webkit_download_get_web_view(download);
    NoticeArea* notices = view != nullptr ? notice_area_of(view) : nullptr;
    if (notices == nullptr || g_object_get_data(G_OBJECT(download), download_refused_key) != nullptr) {
        return;  // its window is gone, or has no notices, or the question told already
    }
    const std::string name = shown_name(download);
    const char* destination = webkit_download_get_destination(download);
    if (g_object_get_data(G_OBJECT(download), download_failed_key) != nullptr ||
        destination == nullptr) {
        notices->show(GTK_MESSAGE_ERROR, browsing_texts().download_failed_prefix + name, {});
        return;
    }
    const std::string file_uri = destination;
    const GCharPtr path(g_filename_from_uri(file_uri.c_str(), nullptr, nullptr));
    const GCharPtr folder(path ? g_path_get_dirname(path.get()) : nullptr);
    const GCharPtr folder_uri(folder ? g_filename_to_uri(folder.get(), nullptr, nullptr) : nullptr);
    // Without a program to show it, the user can still find the file by its folder.
    const GCharPtr shown_folder(folder ? g_filename_display_name(folder.get()) : nullptr);
    const std::string where =
        shown_folder ? browsing_texts().download_location_prefix + shown_folder.get() : "";
    std::vector<NoticeButton> buttons;
    buttons.push_back({browsing_texts().download_open,
                       [file_uri, name, where](const std::shared_ptr<NoticeRef>& notice) {
                           open_with_default_program(
                               file_uri, notice,
                               browsing_texts().download_open_failed_prefix + name + where);
                       }});
    if (folder_uri) {
        // The folder opened in the desktop's file manager: no session bus needed, unlike
        // asking a file manager to point at the file.
        buttons.push_back({browsing_texts().download_show_in_folder,
                           [uri = std::string(folder_uri.get()), name,
                            where](const std::shared_ptr<NoticeRef>& notice) {
                               open_with_default_program(
                                   uri, notice,
                                   browsing_texts().download_folder_failed_prefix + name +
                                       where);
                           }});
    }
    notices->show(GTK_MESSAGE_INFO, browsing_texts().download_finished_prefix + name,
                  std::move(buttons));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    if (PageDownloadsRef* page = page_downloads_of(webkit_download_get_web_view(download))) {
        const DownloadVerdict verdict =
            (*page)->rule.download_started(AutomaticDownloadRule::Clock::now());
        if (verdict == DownloadVerdict::refuse) {
            platform::write_diagnostic("download not saved: the user refused the page's downloads");
            g_object_set_data(G_OBJECT(download), download_reported_key, GINT_TO_POINTER(1));
            g_object_set_data(G_OBJECT(download), download_refused_key, GINT_TO_POINTER(1));
            webkit_download_cancel(download);
            return;
        }
        g_object_set_data(G_OBJECT(download), download_verdict_key,
                          GINT_TO_POINTER(static_cast<int>(verdict)));
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

std::filesystem::path download_folder_for(std::string_view xdg_download_dir,
                                          std::string_view home) {
    std::filesystem::path configured(xdg_download_dir);  // not const: returned by moving
    const std::filesystem::path home_dir(home);
    // The desktop's convention for a user folder that is switched off is to set it to home;
    // strewing downloads across the home folder is not what anybody wants.
    if (configured.is_absolute() && configured.lexically_normal() != home_dir.lexically_normal() &&
        configured.lexically_normal() != (home_dir / "").lexically_normal()) {
        return configured;
    }
    return home_dir / "Downloads";
}

void save_downloads_in_download_folder(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

namespace {

void note_gesture(WebKitWebView* view) {
    if (PageDownloadsRef* page = page_downloads_of(view)) {
        (*page)->rule.user_gesture(AutomaticDownloadRule::Clock::now());
    }
}

gboolean on_button_press(GtkWidget* view, GdkEvent*, gpointer) {
    note_gesture(WEBKIT_WEB_VIEW(view));
    return FALSE;
}

gboolean on_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    // As browsers count activation: a modifier alone or Escape is no gesture.
    if (event->is_modifier == 0 && event->keyval != GDK_KEY_Escape) {
        note_gesture(WEBKIT_WEB_VIEW(view));
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    if (PageDownloadsRef* page = page_downloads_of(view)) {
        // A new page starts afresh; a question still open keeps its own downloads.
        (*page)->rule = AutomaticDownloadRule();
        ++(*page)->page;
        (*page)->question.reset();
    }
}

void delete_page_downloads(gpointer page) { delete static_cast<PageDownloadsRef*>(page); }

}  // namespace

void ask_before_automatic_downloads(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), page_downloads_key,
                           new PageDownloadsRef(std::make_shared<PageDownloads>()),
                           delete_page_downloads);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace brevix::shell::gtk
