#pragma once
// The process's whole life on the thread that calls it.

#include "shell/builder.hpp"

namespace brevix {

inline constexpr int fatal_exit_status = 101;

// Assembles the application from the built-in configuration, with `setup` as its start-up
// hook and handle_window_event as its window-event listener, and runs its event loop until
// the process ends: status 0 when the last window is gone, the code of an exit request, or
// fatal_exit_status after a fatal error, whose message goes to standard error.
[[noreturn]] void run_application(shell::SetupHook setup);

}  // namespace brevix
