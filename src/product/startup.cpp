#include "product/startup.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/standard_streams.hpp"
#include "platform/thread.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/supervisor/launch.hpp"
#include "product/supervisor/readiness.hpp"
#include "product/supervisor/stop.hpp"
#include "product/splash/failure_display.hpp"
#include "product/main_window/main_window.hpp"
#include "product/user_texts.hpp"

namespace brevix {

Result<void> start_supervisor(const shell::App& app) {
    auto resource_dir = app.resource_dir();
    if (!resource_dir) {
        return fail(std::string(texts::no_resource_dir) + ": " + resource_dir.error().message,
                    resource_dir.error().code);
    }
    auto started = platform::start_detached_thread(
        [app, dir = std::move(*resource_dir)]() mutable {
            try {
                supervise_backend(app, dir);
            } catch (const std::exception& error) {
                // A failure nobody planned for still leaves no backend running behind it.
                platform::write_diagnostic(std::string("the supervisor failed: ") + error.what());
                stop_backend(app);
            } catch (...) {
                platform::write_diagnostic("the supervisor failed by an unknown exception");
                stop_backend(app);
            }
        },
        supervisor_stack_bytes);
    if (!started) {
        return fail("failed to start the supervisor thread: " + started.error().message,
                    started.error().code);
    }
    return {};
}

void supervise_backend(const shell::App& app, const std::filesystem::path& resource_dir) {
    const auto executable = find_backend_executable(resource_dir);
    if (!executable) {
        if (const auto error = backend_lookup_error(resource_dir)) {
            report_startup_failure(
                app, std::string(texts::backend_start_failed_prefix) + error->message);
        } else {
            report_startup_failure(app, texts::backend_missing);
        }
        return;
    }

    const auto port = pick_free_port();
    if (!port) {
        // A sound installation always gets a loopback port, so this is not shown to the
        // user; the splash window keeps its loading page until it is closed.
        platform::write_diagnostic(std::string(texts::no_local_port) + ": " + port.error().message);
        return;
    }

    auto child = spawn_backend(*executable, *port);
    if (!child) {
        report_startup_failure(
            app, std::string(texts::backend_start_failed_prefix) + child.error().message);
        return;
    }
    // Registered before the probe starts, so that every later stop finds the backend.
    app.state().manage(std::make_shared<BackendSlot>(std::move(*child)));

    const auto readiness = wait_until_ready(*port, watch_backend(app, *port));
    switch (readiness.outcome) {
        case Readiness::Outcome::ready:
            open_main_window(app, *port);
            return;
        case Readiness::Outcome::backend_exited:
            // What it left behind is ended too.
            stop_backend(app);
            report_startup_failure(app, std::string(texts::backend_start_failed_prefix) +
                                            readiness.exit_status->describe());
            return;
        case Readiness::Outcome::timed_out:
            stop_backend(app);
            report_startup_failure(app, texts::backend_not_ready);
            return;
        case Readiness::Outcome::watch_lost:
            stop_backend(app);
            report_startup_failure(
                app, std::string(texts::backend_start_failed_prefix) + readiness.watch_lost_reason);
            return;
    }
}

void open_main_window(const shell::App& app, std::uint16_t port) {
    if (!app.create_webview_window(main_window_config(port))) {
        stop_backend(app);
        report_startup_failure(app, texts::main_window_failed);
        return;
    }
    // Only now: the application must always keep at least one window, or the event loop
    // would end between the splash's close and the main window's appearance.
    if (const auto splash = app.get_webview_window(splash_label)) {
        (void)splash->close();
    }
}

void handle_window_event(const shell::Window& window, const shell::WindowEvent& event) {
    // Only the destruction counts: a close request may still be refused or pending.
    if (event.kind == shell::WindowEventKind::destroyed && window.label() == main_window_label) {
        stop_backend(window.app());
    }
}

}  // namespace brevix
