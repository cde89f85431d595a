#pragma once
// The one WebKit context that every window of the application shares: its data folder, its
// persistent cookies and the scheme that serves the program's own pages.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "platform/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

// Creates `data_dir` and `cache_dir` when missing and keeps the web views' data in the one,
// cookies in an SQLite file so that a later start finds them again, and their caches in the
// other. Downloads go to the user's download folder; pages are asked for the user's languages.
Result<GObjectRef<WebKitWebContext>> create_web_context(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& cache_dir,
                                                        std::shared_ptr<const AssetTable> assets);

}  // namespace brevix::shell::gtk
