/*
 * Starts a headless weston in a private folder and holds the constructor until the compositor is
 * usable. Readiness is judged by connecting to its socket, since the socket file may exist before
 * anything listens on it. If weston ends early or the time runs out, its log goes into the
 * exception.
 */
#include "wayland_session.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "wait.hpp"

namespace brevix::e2e {

namespace {

constexpr auto start_timeout = 30s;

// Whether something accepts connections on the Unix socket at `path`.
bool accepts_connections(const std::filesystem::path& path) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The zeroed address and the limit of one byte less than sun_path keep the copied path
    // null-terminated.
    std::memcpy(address.sun_path, text.data(), std::min(text.size(), sizeof address.sun_path - 1));
    const bool connected =
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(client);
    return connected;
}

}  // namespace

WaylandSession::WaylandSession() : socket_(dir_ / "wayland-0") {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
    SpawnOptions spawn;
    spawn.program = "weston";
    spawn.arguments = {"--backend=headless-backend.so",
                       "--use-pixman",
                       "--no-config",
                       "--socket=wayland-0",
                       "--idle-time=0",
                       "--width=1920",
                       "--height=1200"};
    spawn.environment.set("XDG_RUNTIME_DIR", dir_.path().string())
        .unset("WAYLAND_DISPLAY")
        .unset("DISPLAY");
    spawn.stderr_path = dir_ / "weston.log";
    compositor_ = ChildProcess::spawn(spawn);
    // The probe also stops when weston has exited, so a failed start is reported at once instead
    // of after 30 s; the second running() check then tells that case from success.
    if (!poll_until(start_timeout,
                    [&] { return accepts_connections(socket_) || !compositor_.running(); }) ||
        !compositor_.running()) {
        throw std::runtime_error("weston did not start:\n" + read_file(dir_ / "weston.log"));
    }
}

}  // namespace brevix::e2e
