#pragma once
// Assembling and running the application.

#include <chrono>
#include <functional>
#include <string_view>

#include "shell/app.hpp"

namespace brevix::shell {

// Called once on the event-loop thread after the configured windows exist. An error is fatal.
using SetupHook = std::function<Result<void>(const App&)>;
// Called on the event-loop thread, once per event of every window.
using WindowEventListener = std::function<void(const Window&, const WindowEvent&)>;

class Builder {
public:
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventListener listener);

    // Builds the application on the calling thread and runs its event loop until it ends.
    // Gives the exit status (0 when the last window was destroyed, or the code of an exit
    // request), or a fatal error: the shell could not be built (its message is the texts'
    // shell_name, a blank, startup_failed, ": ", then the cause), a configured window could
    // not be created, or the setup hook or a listener failed.
    [[nodiscard]] Result<int> run(BuiltinContext context);

private:
    SetupHook setup_;
    WindowEventListener listener_;
};

// The longest the exit waits for the child processes to be gone.
inline constexpr std::chrono::seconds children_end_limit{5};

// Ends the process with `status`: ends the child processes first (waiting at most
// children_end_limit), then the process, without running the destructors of objects that
// other threads may still use and without waiting on a standard stream that nobody reads.
[[noreturn]] void exit_process(int status);

}  // namespace brevix::shell
