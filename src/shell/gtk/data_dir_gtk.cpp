#include "shell/gtk/data_dir_gtk.hpp"

#include <glib.h>

#include <cstdlib>
#include <string>

namespace brevix::shell::gtk {

namespace {

std::string_view env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// The folder named `identifier` in the XDG base folder `xdg_home`, or in `home`/`fallback`
// when that variable is unset or relative.
Result<std::filesystem::path> per_user_folder(std::string_view identifier,
                                              std::string_view xdg_home, std::string_view home,
                                              const std::filesystem::path& fallback,
                                              std::string_view what) {
    // The identifier becomes one path component; anything that would climb out of the base
    // folder or split into several folders would put the data somewhere nobody looks.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of("/\\") != std::string_view::npos) {
        return fail("the application identifier \"" + std::string(identifier) +
                    "\" cannot name a " + std::string(what) + " folder");
    }
    const std::filesystem::path xdg(xdg_home);
    if (xdg.is_absolute()) {
        return xdg / identifier;
    }
    const std::filesystem::path home_dir(home);
    if (!home_dir.is_absolute()) {
        return fail("no home folder for the web views' " + std::string(what) + " (HOME unset)");
    }
    return home_dir / fallback / identifier;
}

std::string_view home_folder() {
    std::string_view home = env_or_empty("HOME");
    if (home.empty()) {
        // Services and some launchers start programs without HOME; the account still has one.
        home = g_get_home_dir();
    }
    return home;
}

}  // namespace

Result<std::filesystem::path> web_data_dir_for(std::string_view identifier,
                                               std::string_view xdg_data_home,
                                               std::string_view home) {
    return per_user_folder(identifier, xdg_data_home, home,
                           std::filesystem::path(".local") / "share", "data");
}

Result<std::filesystem::path> web_cache_dir_for(std::string_view identifier,
                                                std::string_view xdg_cache_home,
                                                std::string_view home) {
    return per_user_folder(identifier, xdg_cache_home, home, ".cache", "cache");
}

Result<std::filesystem::path> web_data_dir(std::string_view identifier) {
    return web_data_dir_for(identifier, env_or_empty("XDG_DATA_HOME"), home_folder());
}

Result<std::filesystem::path> web_cache_dir(std::string_view identifier) {
    return web_cache_dir_for(identifier, env_or_empty("XDG_CACHE_HOME"), home_folder());
}

}  // namespace brevix::shell::gtk
