/*
 * Brings up the backend process on a loopback port and opens the main window once it is ready.
 * start_supervisor resolves the resource folder and leaves the rest to a detached thread, where
 * supervise_backend finds the executable, picks a port, spawns the child, waits for it and acts on
 * the outcome. The child then lives in a BackendSlot in the app's state, and its mutex guards each
 * look the readiness watch takes. The slot has to be registered before watch_backend runs, because
 * that fetches it from the state.
 */
#include "supervisor/launch.hpp"

#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/standard_streams.hpp"
#include "platform/thread.hpp"
#include "supervisor/backend_slot.hpp"
#include "supervisor/readiness.hpp"
#include "supervisor/stop.hpp"
#include "windows/failure_display.hpp"
#include "windows/main_window.hpp"
#include "windows/user_texts.hpp"

namespace brevix {

namespace {

constexpr std::string_view backend_base_name = "velmar-backend";
constexpr std::string_view backend_folder = "backend";

}  // namespace

Result<void> start_supervisor(const shell::App& app) {
    // Resolved before the thread starts, so that this failure can still be returned to the caller;
    // later ones reach only the diagnostics or the failure report.
    auto resource_dir = app.resource_dir();
    if (!resource_dir) {
        return fail(std::string(texts::no_resource_dir) + ": " + resource_dir.error().message,
                    resource_dir.error().code);
    }
    // The thread outlives this call, so the closure owns its own app and path instead of referring
    // to the caller's.
    auto started = platform::start_detached_thread(
        [app, dir = std::move(*resource_dir)]() mutable {
            // An exception leaving a thread's function would terminate the whole process, hence
            // the catch-all below as well.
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
        // Tells a path that could not be examined, such as one without access rights, from a
        // backend that is simply absent.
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
            // The backend may still be running and merely slow, so it is ended before the failure
            // is reported.
            stop_backend(app);
            report_startup_failure(app, texts::backend_not_ready);
            return;
        case Readiness::Outcome::watch_lost:
            // Losing the watch says nothing about whether the process has ended, so it is stopped
            // here too.
            stop_backend(app);
            report_startup_failure(
                app, std::string(texts::backend_start_failed_prefix) + readiness.watch_lost_reason);
            return;
    }
}

BackendWatch watch_backend(const shell::App& app, std::uint16_t port) {
    // The slot's lock is taken for each look: a stop, which takes the record out, then finds
    // it free at once, and afterwards the watch sees no backend.
    const auto slot = app.state().get<BackendSlot>();
    const auto lost = std::make_shared<std::optional<std::string>>();  // the watch thread's own
    return BackendWatch{
        .wait_for_exit =
            [slot, lost](std::chrono::milliseconds timeout) -> std::optional<platform::ExitStatus> {
            std::unique_lock lock(slot->mutex);
            // With no child left, or after an earlier failed wait, the call still uses up its
            // timeout, so a polling caller keeps its pace. The lock is released first, or a stop
            // would have to wait out the sleep.
            if (!slot->child || lost->has_value()) {
                lock.unlock();
                std::this_thread::sleep_for(timeout);
                return std::nullopt;
            }
            // Taken before the wait so that time already spent counts: a 400 ms wait that fails
            // after 50 ms sleeps only the remaining 350.
            const auto started = std::chrono::steady_clock::now();
            auto status = slot->child->wait_for(timeout);
            if (!status) {
                // Whatever the failure, the wait lasts its time: no busy loop.
                *lost = status.error().message;
                lock.unlock();
                std::this_thread::sleep_until(started + timeout);
                return std::nullopt;
            }
            return *status;
        },
        .owns_listener =
            [slot, port] {
                const std::lock_guard lock(slot->mutex);
                // An answer on the port does not prove that the backend gave it, so ownership is
                // checked; an empty slot or a failed check counts as not owning it.
                return slot->child &&
                       platform::owns_loopback_listener(*slot->child, port).value_or(false);
            },
        .watch_lost = [lost] { return *lost; },
    };
}

std::string backend_file_name() {
    return platform::executable_file_name(backend_base_name);
}

// In order of preference: the file directly in the backend folder, then the one in a subfolder
// named after the backend. With no file suffix these are backend/velmar-backend and
// backend/velmar-backend/velmar-backend.
std::array<std::filesystem::path, 2> backend_candidates(const std::filesystem::path& resource_dir) {
    const std::filesystem::path folder = resource_dir / backend_folder;
    const std::string file_name = backend_file_name();
    return {folder / file_name, folder / backend_base_name / file_name};
}

std::optional<std::filesystem::path> find_backend_executable(
    const std::filesystem::path& resource_dir) {
    for (auto& candidate : backend_candidates(resource_dir)) {
        // Mere existence would not do: without a suffix, the first candidate can be the very
        // folder that holds the second.
        if (platform::is_regular_file(candidate)) {
            return std::move(candidate);
        }
    }
    return std::nullopt;
}

std::optional<Error> backend_lookup_error(const std::filesystem::path& resource_dir) {
    for (const auto& candidate : backend_candidates(resource_dir)) {
        std::error_code error;
        const auto status = std::filesystem::status(candidate, error);
        // A missing path can set the error code too, so the type is tested as well to keep plain
        // absence from being reported as a failure.
        if (error && status.type() != std::filesystem::file_type::not_found) {
            return Error{error.value(), platform::os_error_text(error.value())};
        }
    }
    return std::nullopt;
}

Result<std::uint16_t> pick_free_port() {
    // Port 0 lets the system choose a free port, which is then read back from the bound socket.
    const auto listener = platform::listen_loopback(0, port_listen_backlog);
    if (!listener) {
        return std::unexpected(listener.error());
    }
    const auto port = listener->local_port();
    if (!port) {
        return fail(
            "reading the local address of the listening socket failed: " + port.error().message,
            port.error().code);
    }
    // The listener closes here: the port is free again for the backend to bind.
    return *port;
}

Result<platform::ChildProcess> spawn_backend(const std::filesystem::path& executable,
                                             std::uint16_t port) {
    // The port is the only argument, as plain digits, and the backend starts in its own folder, so
    // its relative paths resolve there.
    return platform::spawn_process(platform::ProcessLaunch{
        .program = executable,
        .arguments = {decimal(port)},
        .working_directory = executable.parent_path(),
    });
}

}  // namespace brevix
