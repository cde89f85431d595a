#pragma once
#include <chrono>

#include "shell/app.hpp"

namespace brevix {

// The longest a stop waits for the backend's processes to end. A process held by a tracer
// or stuck in the kernel must not freeze the window that waits for it, nor keep the shell.
inline constexpr std::chrono::seconds backend_stop_limit{5};

// Ends the backend's process tree and empties its slot; nothing when no backend was ever
// registered or it has already been stopped. Any thread, any number of times; returns when
// the tree has ended, or after backend_stop_limit with one diagnostic line.
void stop_backend(const shell::App& app);

// Sets the line that says the backend's processes were left behind: written once, by the
// stop that gave up or else by the exit or a signal's end that found them. Call at start.
void prepare_leftover_report();

}  // namespace brevix
