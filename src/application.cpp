#include "application.hpp"

#include <string>

#include "builtin_config.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/standard_streams.hpp"
#include "supervisor/stop.hpp"
#include "windows/failure_display.hpp"

namespace brevix {

namespace {

[[noreturn]] void fail_fatally(std::string_view message) {
    write_diagnostic(message);
    close_diagnostics();
    shell::exit_process(fatal_exit_status);
}

}  // namespace

void run_application(shell::SetupHook setup) {
    // Before anything opens a file, so that none takes the place of a closed standard stream.
    platform::ensure_standard_streams();
    // While the process has one thread: the keeper is forked here.
    if (auto contained = platform::start_process_containment(); !contained) {
        fail_fatally(contained.error().message);
    }
    if (auto handled = platform::end_children_before_termination(backend_stop_limit); !handled) {
        fail_fatally(handled.error().message);
    }
    // Diagnostics go to whatever standard error the parent gave; a closed one must not end us.
    platform::ignore_broken_pipes();

    shell::Builder builder;
    builder.setup(std::move(setup)).on_window_event(handle_window_event);

    auto context = make_builtin_context();
    if (!context) {
        fail_fatally("failed to create the built-in context: " + context.error().message);
    }

    const auto status = builder.run(std::move(*context));
    if (!status) {
        fail_fatally(status.error().message);
    }
    shell::exit_process(*status);
}

}  // namespace brevix
