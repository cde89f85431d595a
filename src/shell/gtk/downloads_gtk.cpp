#include "shell/gtk/downloads_gtk.hpp"

#include <glib.h>

#include <cerrno>
#include <system_error>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"
#include "shell/download_names.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace brevix::shell::gtk {

namespace {

constexpr int download_folder_mode = 0755;

std::filesystem::path download_folder() {
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return download_folder_for(configured ? configured : "", g_get_home_dir());
}

// Anything at that path, a dangling symbolic link included, or a path that cannot be looked
// at, counts as taken: a download never replaces or writes through what is there.
bool is_taken(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return error ? status.type() != std::filesystem::file_type::not_found
                 : std::filesystem::exists(status);
}

void refuse(WebKitDownload* download, const std::string& why) {
    platform::write_standard_error("[brevix] download not saved: " + why + "\n");
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    const std::filesystem::path folder = download_folder();
    if (g_mkdir_with_parents(folder.c_str(), download_folder_mode) != 0) {
        const int error = errno;
        refuse(download,
               "cannot create " + folder.string() + ": " + platform::os_error_text(error));
        return TRUE;
    }
    auto destination = choose_download_path(folder, suggested ? suggested : "", is_taken);
    if (!destination) {
        refuse(download, destination.error().message);
        return TRUE;
    }
    // Should a file appear under the chosen name meanwhile, WebKit fails the download
    // rather than replace it.
    webkit_download_set_allow_overwrite(download, FALSE);
    GError* raw_error = nullptr;
    const GCharPtr uri(g_filename_to_uri(destination->c_str(), nullptr, &raw_error));
    if (!uri) {
        GErrorPtr error(raw_error);
        refuse(download, error.get()->message);
        return TRUE;
    }
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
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

}  // namespace brevix::shell::gtk
