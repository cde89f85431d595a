#pragma once
// A real Wayland compositor for end-to-end tests: weston with its headless backend and the
// pixman renderer, on a socket in a folder of its own, so that the shell runs as on a
// Wayland desktop without a screen or input devices.

#include <sys/types.h>

#include <filesystem>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace brevix::e2e {

class WaylandSession {
public:
    // Starts the compositor and returns once its socket takes connections; throws
    // std::runtime_error (with its output) when it does not come up.
    WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;
    // Ends the compositor by its process id.
    ~WaylandSession() = default;

    // The value for WAYLAND_DISPLAY: the socket's absolute path, which any XDG_RUNTIME_DIR
    // can reach.
    [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }
    [[nodiscard]] pid_t pid() const { return compositor_.pid(); }

private:
    TempDir dir_{"brevix-wayland"};
    std::filesystem::path socket_;
    ChildProcess compositor_;
};

}  // namespace brevix::e2e
