#pragma once
// The program's start-up, end to end, in one place: the supervisor thread finds, launches and
// probes the backend, then opens the main window or shows why it could not in the splash
// window; the main window's destruction stops the backend.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/result.hpp"
#include "shell/app.hpp"

namespace brevix {

inline constexpr std::size_t supervisor_stack_bytes = std::size_t{2} * 1024 * 1024;

// The start-up hook: resolves the resource directory and starts the supervisor thread.
Result<void> start_supervisor(const shell::App& app);

// The supervisor thread's whole run: find, launch, register, probe, open the main window.
void supervise_backend(const shell::App& app, const std::filesystem::path& resource_dir);

// Opens the main window on the backend's interface and asks the splash window to close.
// When the window cannot be created, stops the backend and reports the failure.
// Runs on the supervisor thread.
void open_main_window(const shell::App& app, std::uint16_t port);

// The application's window-event listener: the destruction of the window labelled exactly
// "main" stops the backend.
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace brevix
