#include "shell/gtk/data_dir.hpp"

#include <glib.h>

#include <cstdlib>
#include <string>

namespace brevix::shell::gtk {

namespace {

std::string_view env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

Result<std::filesystem::path> web_data_dir_for(std::string_view identifier,
                                               std::string_view xdg_data_home,
                                               std::string_view home) {
    // The identifier becomes one path component; anything that would climb out of the data
    // home or split into several folders would put the data somewhere nobody looks.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of("/\\") != std::string_view::npos) {
        return fail("the application identifier \"" + std::string(identifier) +
                    "\" cannot name a data folder");
    }
    const std::filesystem::path xdg(xdg_data_home);
    if (xdg.is_absolute()) {
        return xdg / identifier;
    }
    const std::filesystem::path home_dir(home);
    if (!home_dir.is_absolute()) {
        return fail("no home folder for the web views' data (HOME and XDG_DATA_HOME unset)");
    }
    return home_dir / ".local" / "share" / identifier;
}

Result<std::filesystem::path> web_data_dir(std::string_view identifier) {
    std::string_view home = env_or_empty("HOME");
    if (home.empty()) {
        // Services and some launchers start programs without HOME; the account still has one.
        home = g_get_home_dir();
    }
    return web_data_dir_for(identifier, env_or_empty("XDG_DATA_HOME"), home);
}

}  // namespace brevix::shell::gtk
