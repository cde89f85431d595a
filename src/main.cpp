// Process entry: assembles the application from its built-in configuration and hands this
// thread to the window shell's event loop for the rest of the process's life.

#include <string>

#include "builtin_config.hpp"
#include "platform/signals.hpp"
#include "shell/builder.hpp"
#include "supervisor/launch.hpp"
#include "supervisor/stop.hpp"
#include "windows/failure_display.hpp"

namespace {

constexpr int fatal_exit_status = 101;

[[noreturn]] void fail_fatally(std::string_view message) {
    brevix::write_diagnostic(message);
    brevix::shell::exit_process(fatal_exit_status);
}

}  // namespace

int main() {
    // Diagnostics go to whatever standard error the parent gave; a closed one must not end us.
    brevix::platform::ignore_broken_pipes();

    brevix::shell::Builder builder;
    builder.setup(brevix::start_supervisor).on_window_event(brevix::handle_window_event);

    auto context = brevix::make_builtin_context();
    if (!context) {
        fail_fatally("failed to create the built-in context: " + context.error().message);
    }

    const auto status = builder.run(std::move(*context));
    if (!status) {
        fail_fatally(status.error().message);
    }
    brevix::shell::exit_process(*status);
}
