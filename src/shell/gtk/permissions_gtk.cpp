#include "shell/gtk/permissions_gtk.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/standard_streams.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
#include "shell/gtk/notices_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// The decisions say what this user allowed; nobody else needs to read them.
constexpr int decisions_file_mode = 0600;
constexpr const char* asker_key = "brevix-permission-asker";

struct SecurityOriginTraits {
    using handle_type = WebKitSecurityOrigin*;
    static constexpr WebKitSecurityOrigin* invalid() noexcept { return nullptr; }
    static void release(WebKitSecurityOrigin* origin) noexcept {
        webkit_security_origin_unref(origin);
    }
};
using SecurityOriginRef = UniqueHandle<SecurityOriginTraits>;

}  // namespace

std::string origin_of_address(std::string_view address) {
    const std::string uri(address);
    const SecurityOriginRef origin(webkit_security_origin_new_for_uri(uri.c_str()));
    if (!origin || webkit_security_origin_get_host(origin.get()) == nullptr) {
        return {};
    }
    const GCharPtr text(webkit_security_origin_to_string(origin.get()));
    return text ? std::string(text.get()) : std::string();
}

namespace {

// What a request asks for; nothing for a kind that no page of ours is given.
std::vector<PermissionKind> kinds_asked(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return {PermissionKind::notifications};
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        return {PermissionKind::clipboard_read};
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return {PermissionKind::geolocation};
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        return {PermissionKind::device_info};
    }
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            return {PermissionKind::screen};
        }
        std::vector<PermissionKind> kinds;
        if (webkit_user_media_permission_is_for_audio_device(media)) {
            kinds.push_back(PermissionKind::microphone);
        }
        if (webkit_user_media_permission_is_for_video_device(media)) {
            kinds.push_back(PermissionKind::camera);
        }
        return kinds;
    }
    return {};
}

// A shared screen shows whatever is on it at the time: asked each time, as browsers do.
bool is_kept(PermissionKind kind) { return kind != PermissionKind::screen; }

std::string what_is_wanted(const std::vector<PermissionKind>& kinds, const PermissionTexts& texts) {
    if (kinds.size() == 2) {
        return texts.microphone_and_camera;  // the one request that asks for two
    }
    switch (kinds.front()) {
        case PermissionKind::notifications:
            return texts.notifications;
        case PermissionKind::clipboard_read:
            return texts.clipboard_read;
        case PermissionKind::microphone:
            return texts.microphone;
        case PermissionKind::camera:
            return texts.camera;
        case PermissionKind::screen:
            return texts.screen;
        case PermissionKind::geolocation:
            return texts.geolocation;
        case PermissionKind::device_info:
            return texts.device_info;
    }
    return {};
}

// What the window of one view asks for it.
struct Asker {
    std::string origin;
    std::string key;
    std::shared_ptr<PermissionKeeper> keeper;
    PermissionTexts texts;
    std::function<void()> present;
};

void delete_asker(gpointer asker) { delete static_cast<Asker*>(asker); }

// One question on screen, until it is answered, closed or out of time; whichever comes first
// decides, and the rest find it answered.
struct Question {
    GObjectRef<WebKitPermissionRequest> request;
    std::vector<PermissionKind> kinds;
    std::string key;
    std::shared_ptr<PermissionKeeper> keeper;
    std::shared_ptr<NoticeRef> notice;
    guint time_limit = 0;
    bool answered = false;

    // `keep`: the user's own answer, kept for the next time; a closed or timed-out question
    // is refused this once.
    void answer(PermissionDecision decision, bool keep) {
        if (std::exchange(answered, true)) {
            return;
        }
        if (time_limit != 0) {
            g_source_remove(std::exchange(time_limit, 0));
        }
        if (keep) {
            for (const PermissionKind kind : kinds) {
                if (is_kept(kind)) {
                    keeper->record(key, kind, decision);
                }
            }
        }
        if (decision == PermissionDecision::allow) {
            webkit_permission_request_allow(request.get());
        } else {
            webkit_permission_request_deny(request.get());
        }
        if (notice) {
            notice->close();
        }
    }
};

gboolean on_question_out_of_time(gpointer question) {
    auto& asked = **static_cast<std::shared_ptr<Question>*>(question);
    asked.time_limit = 0;  // ended by returning G_SOURCE_REMOVE
    asked.answer(PermissionDecision::deny, false);
    return G_SOURCE_REMOVE;
}

void delete_question(gpointer question) { delete static_cast<std::shared_ptr<Question>*>(question); }

// The kept answer to a request for all of `kinds`: allowed when each of them was, refused when
// any was; nothing when one of them was never answered.
std::optional<PermissionDecision> kept_answer(const PermissionDecisions& decisions,
                                              const std::string& key,
                                              const std::vector<PermissionKind>& kinds) {
    std::optional<PermissionDecision> answer = PermissionDecision::allow;
    for (const PermissionKind kind : kinds) {
        const auto kept = is_kept(kind) ? decisions.find(key, kind) : std::nullopt;
        if (kept == PermissionDecision::deny) {
            return PermissionDecision::deny;
        }
        if (!kept) {
            answer = std::nullopt;
        }
    }
    return answer;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
    const auto& asker = *static_cast<Asker*>(data);
    const auto kinds = kinds_asked(request);
    NoticeArea* notices = notice_area_of(view);
    // Only the window's own page is asked for: a page it was led away to is refused unasked,
    // as is whatever the engine may add that no page of ours needs.
    const char* shown = webkit_web_view_get_uri(view);
    if (kinds.empty() || notices == nullptr || shown == nullptr ||
        origin_of_address(shown) != asker.origin) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    if (const auto kept = kept_answer(asker.keeper->decisions(), asker.key, kinds)) {
        if (*kept == PermissionDecision::allow) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }

    auto question = std::make_shared<Question>();
    question->request = add_ref(request);
    question->kinds = kinds;
    question->key = asker.key;
    question->keeper = asker.keeper;
    std::vector<NoticeButton> buttons;
    buttons.push_back({asker.texts.allow, [question](const std::shared_ptr<NoticeRef>&) {
                           question->answer(PermissionDecision::allow, true);
                       }});
    buttons.push_back({asker.texts.block, [question](const std::shared_ptr<NoticeRef>&) {
                           question->answer(PermissionDecision::deny, true);
                       }});
    const std::string text =
        asker.origin + asker.texts.wants + what_is_wanted(kinds, asker.texts) + asker.texts.end;
    // The notice holds the question only weakly: the question holds the notice's reference.
    question->notice =
        notices->show(GTK_MESSAGE_QUESTION, text, std::move(buttons),
                      [weak = std::weak_ptr<Question>(question)] {
                          if (const auto asked = weak.lock()) {
                              // Going already: not to be closed again from inside its end.
                              asked->notice.reset();
                              asked->answer(PermissionDecision::deny, false);
                          }
                      });
    question->time_limit = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(permission_answer_limit.count()),
        on_question_out_of_time, new std::shared_ptr<Question>(question), delete_question);
    return TRUE;
}

// `view` is the one that showed the notification, which may outlive its window.
void on_notification_clicked(WebKitNotification*, gpointer view) {
    const auto* asker = static_cast<const Asker*>(g_object_get_data(G_OBJECT(view), asker_key));
    if (asker != nullptr && asker->present) {
        asker->present();
    }
}

// The engine shows the notification on the desktop itself; a click on it brings the window
// forward besides telling the page.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer) {
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), view,
                            G_CONNECT_DEFAULT);
    return FALSE;
}

}  // namespace

PermissionKeeper::PermissionKeeper(WebKitWebContext* context, std::filesystem::path file)
    : context_(context), file_(std::move(file)) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(file_.c_str(), &contents, &length, nullptr)) {
        const GCharPtr owned(contents);
        decisions_ = PermissionDecisions::from_text(std::string_view(contents, length));
    }
    g_signal_connect(context_, "initialize-notification-permissions",
                     G_CALLBACK(on_initialize_notifications), this);
}

PermissionKeeper::~PermissionKeeper() {
    g_signal_handlers_disconnect_by_data(context_, this);
}

void PermissionKeeper::record(const std::string& key, PermissionKind kind,
                              PermissionDecision decision) {
    decisions_.record(key, kind, decision);
    const std::string text = decisions_.to_text();
    GError* raw_error = nullptr;
    // Written aside and renamed over the old file: a crash never leaves half a file.
    if (!g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, decisions_file_mode,
                                  &raw_error)) {
        const GErrorPtr error(raw_error);
        platform::write_diagnostic(std::string("the permission decisions were not saved: ") +
                                   error.get()->message);
    }
    if (kind == PermissionKind::notifications) {
        initialize_notifications();
    }
}

void PermissionKeeper::hand_over_notification_decisions(const std::string& origin) {
    if (std::ranges::find(origins_, origin) == origins_.end()) {
        origins_.push_back(origin);
    }
    initialize_notifications();
}

void PermissionKeeper::on_initialize_notifications(WebKitWebContext*, gpointer self) {
    static_cast<const PermissionKeeper*>(self)->initialize_notifications();
}

void PermissionKeeper::initialize_notifications() const {
    GList* allowed = nullptr;
    GList* denied = nullptr;
    for (const std::string& origin : origins_) {
        const auto key = permission_key(origin);
        const auto kept =
            key ? decisions_.find(*key, PermissionKind::notifications) : std::nullopt;
        if (!kept) {
            continue;
        }
        auto* security_origin = webkit_security_origin_new_for_uri(origin.c_str());
        if (*kept == PermissionDecision::allow) {
            allowed = g_list_prepend(allowed, security_origin);
        } else {
            denied = g_list_prepend(denied, security_origin);
        }
    }
    webkit_web_context_initialize_notification_permissions(context_, allowed, denied);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

void ask_for_permissions(WebKitWebView* view, const std::string& window_origin,
                         std::shared_ptr<PermissionKeeper> keeper, const PermissionTexts& texts,
                         std::function<void()> present) {
    auto key = permission_key(window_origin);
    if (!key || !keeper) {
        return;  // no origin that can be granted anything: the engine refuses, as without us
    }
    keeper->hand_over_notification_decisions(window_origin);
    // Microphone and camera reach a page only with media streams on, which the engine's
    // default leaves off.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    auto* asker = new Asker{window_origin, std::move(*key), std::move(keeper), texts,
                            std::move(present)};
    g_object_set_data_full(G_OBJECT(view), asker_key, asker, delete_asker);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), asker);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

}  // namespace brevix::shell::gtk
