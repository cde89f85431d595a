/*
 * Locates the backend executable, picks a port for it, starts it and builds the callbacks through
 * which the readiness probe observes it. Failures come back as values, so the caller decides what
 * to show. The callbacks and stop_backend share the BackendSlot and take its mutex before touching
 * the child.
 */
#include "product/supervisor/launch.hpp"

#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/supervisor/readiness.hpp"

namespace brevix {

namespace {

constexpr std::string_view backend_base_name = "velmar-backend";
constexpr std::string_view backend_folder = "backend";

}  // namespace

// The BackendSlot must be registered before this call, because the callbacks dereference it
// unchecked.
BackendWatch watch_backend(const shell::App& app, std::uint16_t port) {
    // The slot's lock is taken for each look: a stop, which takes the record out, then finds
    // it free at once, and afterwards the watch sees no backend.
    const auto slot = app.state().get<BackendSlot>();
    // Shared because wait_for_exit writes the reason and watch_lost reads it, both after this
    // function has returned.
    const auto lost = std::make_shared<std::optional<std::string>>();  // the watch thread's own
    return BackendWatch{
        .wait_for_exit =
            [slot, lost](std::chrono::milliseconds timeout) -> std::optional<platform::ExitStatus> {
            std::unique_lock lock(slot->mutex);
            // With nothing left to watch, sleeping keeps the caller's polling pace, and unlocking
            // first lets a stop proceed meanwhile.
            if (!slot->child || lost->has_value()) {
                lock.unlock();
                std::this_thread::sleep_for(timeout);
                return std::nullopt;
            }
            const auto started = std::chrono::steady_clock::now();
            // The mutex stays held during this wait, so a concurrent stop_backend can be delayed
            // by it; keep timeouts short.
            auto status = slot->child->wait_for(timeout);
            if (!status) {
                // Whatever the failure, the wait lasts its time: no busy loop.
                *lost = status.error().message;
                lock.unlock();
                // If a 400 ms wait fails after 100 ms, this sleeps the remaining 300 ms.
                std::this_thread::sleep_until(started + timeout);
                return std::nullopt;
            }
            return *status;
        },
        .owns_listener =
            [slot, port] {
                const std::lock_guard lock(slot->mutex);
                // A failed ownership query counts as not owned, so the probe tries again instead
                // of accepting the answer.
                return slot->child &&
                       platform::owns_loopback_listener(*slot->child, port).value_or(false);
            },
        .watch_lost = [lost] { return *lost; },
    };
}

std::string backend_file_name() {
    return platform::executable_file_name(backend_base_name);
}

std::array<std::filesystem::path, 2> backend_candidates(const std::filesystem::path& resource_dir) {
    const std::filesystem::path folder = resource_dir / backend_folder;
    const std::string file_name = backend_file_name();
    // Without a file extension, these are backend/velmar-backend and
    // backend/velmar-backend/velmar-backend; in the second layout the first path is a folder,
    // which the regular-file test passes over.
    return {folder / file_name, folder / backend_base_name / file_name};
}

std::optional<std::filesystem::path> find_backend_executable(
    const std::filesystem::path& resource_dir) {
    for (auto& candidate : backend_candidates(resource_dir)) {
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
        // A missing path may set the error code too, so the file type is what tells absence from a
        // failed look.
        if (error && status.type() != std::filesystem::file_type::not_found) {
            return Error{error.value(), platform::os_error_text(error.value())};
        }
    }
    return std::nullopt;
}

Result<std::uint16_t> pick_free_port() {
    // Port 0 lets the system choose; another program may still take the port before the backend
    // binds it, hence the later owns_listener check.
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
    return platform::spawn_process(platform::ProcessLaunch{
        .program = executable,
        .arguments = {decimal(port)},
        .working_directory = executable.parent_path(),
    });
}

}  // namespace brevix
