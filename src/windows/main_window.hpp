#pragma once
#include <cstdint>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"

namespace brevix {

inline constexpr std::string_view main_window_label = "main";

// "http://127.0.0.1:<port>/"
std::string main_window_url(std::uint16_t port);
shell::WindowConfig main_window_config(std::uint16_t port);

// Opens the main window on the backend's interface and asks the splash window to close.
// When the window cannot be created, stops the backend and reports the failure.
// Runs on the supervisor thread.
void open_main_window(const shell::App& app, std::uint16_t port);

}  // namespace brevix
