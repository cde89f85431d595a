// The real application, assembled by the shell's own entry, except that its start-up hook
// reports a start-up failure at once instead of supervising a backend. The message comes
// from BREVIX_E2E_FAILURE_MESSAGE. End-to-end tests use it to watch the failure display in a
// real window without waiting for a backend to fail.

#include <cstdlib>
#include <string>
#include <thread>

#include "product/application.hpp"
#include "product/splash/failure_display.hpp"

namespace {

brevix::Result<void> report_failure_from_environment(const brevix::shell::App& app) {
    const char* message = std::getenv("BREVIX_E2E_FAILURE_MESSAGE");
    // Like the supervisor: a thread of its own, so that the event loop stays free.
    std::thread([app, text = std::string(message != nullptr ? message : "")] {
        brevix::report_startup_failure(app, text);
    }).detach();
    return {};
}

}  // namespace

int main() {
    brevix::run_application(report_failure_from_environment);
}
