#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/result.hpp"
#include "shell/app.hpp"
#include "product/supervisor/readiness.hpp"
#include "text/decimal.hpp"

namespace brevix {

inline constexpr int port_listen_backlog = 128;

// The file name of the backend executable on this platform ("velmar-backend" or
// "velmar-backend.exe").
std::string backend_file_name();

// Where the backend may be installed below the resource directory, in the order tried.
std::array<std::filesystem::path, 2> backend_candidates(const std::filesystem::path& resource_dir);

// The first candidate that is a regular file (links followed), or nothing.
std::optional<std::filesystem::path> find_backend_executable(
    const std::filesystem::path& resource_dir);

// Why no candidate could be used when one of them is there but cannot be looked at (a path
// longer than the system takes, no access): the system's text. Nothing when each candidate
// is missing or not a file.
std::optional<Error> backend_lookup_error(const std::filesystem::path& resource_dir);

// A TCP port that was free on 127.0.0.1 a moment ago.
Result<std::uint16_t> pick_free_port();

// What the probe watches of the backend registered in the app's BackendSlot: its end, and
// whether the socket on `port` is its own.
BackendWatch watch_backend(const shell::App& app, std::uint16_t port);

// Starts the backend with the port as its one argument, in its own folder.
Result<platform::ChildProcess> spawn_backend(const std::filesystem::path& executable,
                                             std::uint16_t port);

}  // namespace brevix
