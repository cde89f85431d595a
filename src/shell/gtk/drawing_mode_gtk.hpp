#pragma once
// The drawing mode on Linux: what the machine has, read from /dev/dri and sysfs without
// loading any GL, and the engine's switch set to match before GTK and the engine start.

#include <filesystem>
#include <vector>

#include "shell/drawing_mode.hpp"

namespace brevix::shell::gtk {

// The kernel driver of each render node in `dri_folder` that this user may open for reading
// and writing, as the GL drivers open them, named by `drm_class_folder`/NODE/device/driver.
std::vector<std::string> usable_render_node_drivers(
    const std::filesystem::path& dri_folder = "/dev/dri",
    const std::filesystem::path& drm_class_folder = "/sys/class/drm");

// Decides the run's drawing mode from this machine and this process's environment, and sets
// the engine's software switch where the decision says so. Call it while the process has
// one thread, before GTK starts: the environment is changed, and the engine reads it once.
DrawingMode prepare_drawing();

// Whether prepare_drawing set the engine's software switch: it is the shell's, for its own web
// views, and the programs that the shell starts for the user do not inherit it.
[[nodiscard]] bool engine_software_switch_set_by_shell();

}  // namespace brevix::shell::gtk
