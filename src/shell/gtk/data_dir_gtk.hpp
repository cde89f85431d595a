#pragma once
// Where the web views keep their per-user data on Linux: a folder named after the application
// identifier in the XDG data home (cookies, local storage) and one in the XDG cache home (what
// may be thrown away, so that backups and roaming profiles can leave it out).

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace brevix::shell::gtk {

// `xdg_data_home` and `home` are the values of XDG_DATA_HOME and HOME, empty when unset. A
// relative XDG_DATA_HOME is ignored, as the XDG base-directory rules require. Fails when the
// identifier could not name a single folder, or when neither variable gives a usable home.
Result<std::filesystem::path> web_data_dir_for(std::string_view identifier,
                                               std::string_view xdg_data_home,
                                               std::string_view home);

// The same for this process: its environment, then the account's home folder.
Result<std::filesystem::path> web_data_dir(std::string_view identifier);

// The cache folder, by the same rules over XDG_CACHE_HOME and HOME/.cache.
Result<std::filesystem::path> web_cache_dir_for(std::string_view identifier,
                                                std::string_view xdg_cache_home,
                                                std::string_view home);
Result<std::filesystem::path> web_cache_dir(std::string_view identifier);

}  // namespace brevix::shell::gtk
