#pragma once
#include "shell/app.hpp"

namespace brevix {

// Ends the backend's process tree and empties its slot; nothing when no backend was ever
// registered or it has already been stopped. Any thread, any number of times; returns only
// when the stop is complete.
void stop_backend(const shell::App& app);

// The application's window-event listener: the destruction of the window labelled exactly
// "main" stops the backend.
void handle_window_event(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace brevix
