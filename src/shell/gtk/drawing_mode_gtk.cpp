#include "shell/gtk/drawing_mode_gtk.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/process.hpp"

namespace brevix::shell::gtk {

namespace {

// Written once, before any other thread exists.
bool switch_set_by_shell = false;

std::optional<std::string> environment_value(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::vector<std::string> usable_render_node_drivers(const std::filesystem::path& dri_folder,
                                                    const std::filesystem::path& drm_class_folder) {
    std::vector<std::string> drivers;
    // A folder that cannot be read, or stops being readable, has no more nodes to offer.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string node = entry->path().filename().string();
        if (!node.starts_with("renderD") || ::access(entry->path().c_str(), R_OK | W_OK) != 0) {
            continue;
        }
        std::error_code unnamed;
        const auto driver =
            std::filesystem::read_symlink(drm_class_folder / node / "device" / "driver", unnamed);
        drivers.push_back(unnamed ? std::string() : driver.filename().string());
    }
    return drivers;
}

DrawingMode prepare_drawing() {
    const DrawingFacts facts{
        .render_node_drivers = usable_render_node_drivers(),
        .engine_software = environment_value(engine_software_switch),
        .engine_compositing = environment_value(engine_compositing_switch),
        .mesa_software = environment_value(mesa_software_switch),
    };
    const DrawingDecision decision = decide_drawing(facts);
    if (decision.sets_engine_software_switch) {
        // The engine reads it in this process at its first web context and in every web
        // process it starts, which inherit it; the programs the shell starts do not.
        switch_set_by_shell =
            platform::set_variable_for_this_process(std::string(engine_software_switch), "1")
                .has_value();
    }
    return decision.mode;
}

bool engine_software_switch_set_by_shell() {
    return switch_set_by_shell;
}

}  // namespace brevix::shell::gtk
