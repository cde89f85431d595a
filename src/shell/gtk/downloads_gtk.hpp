#pragma once
// Downloads that a page starts, on GTK: saved in the user's download folder under the
// suggested name made safe, never over an existing file.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace brevix::shell::gtk {

// The download folder: `xdg_download_dir` (the desktop's user folder setting, empty when
// none) when it is an absolute path other than the home folder itself, otherwise
// `home`/Downloads.
std::filesystem::path download_folder_for(std::string_view xdg_download_dir, std::string_view home);

void save_downloads_in_download_folder(WebKitWebContext* context);

// Applies the rule for downloads that `view`'s pages start by themselves: the first is saved,
// the user is asked in the view's notices before the next (automatic_downloads.hpp). Views
// without it save every download.
void ask_before_automatic_downloads(WebKitWebView* view);

}  // namespace brevix::shell::gtk
