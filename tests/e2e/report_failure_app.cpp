// The real application, assembled exactly as the shell's entry assembles it, except that its
// start-up hook reports a start-up failure at once instead of supervising a backend. The
// message comes from BREVIX_E2E_FAILURE_MESSAGE. End-to-end tests use it to watch the failure
// display in a real window without waiting for a backend to fail.

#include <cstdlib>
#include <string>
#include <thread>

#include "builtin_config.hpp"
#include "shell/builder.hpp"
#include "supervisor/stop.hpp"
#include "windows/failure_display.hpp"

namespace {

constexpr int fatal_exit_status = 101;

brevix::Result<void> report_failure_from_environment(const brevix::shell::App& app) {
    const char* message = std::getenv("BREVIX_E2E_FAILURE_MESSAGE");
    // Like the supervisor: a thread of its own, so that the event loop stays free.
    std::thread([app, text = std::string(message != nullptr ? message : "")] {
        brevix::report_startup_failure(app, text);
    }).detach();
    return {};
}

[[noreturn]] void fail_fatally(std::string_view message) {
    brevix::write_diagnostic(message);
    brevix::shell::exit_process(fatal_exit_status);
}

}  // namespace

int main() {
    brevix::shell::Builder builder;
    builder.setup(report_failure_from_environment).on_window_event(brevix::handle_window_event);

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
