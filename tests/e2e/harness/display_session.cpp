/*
 * Brings up an X server and, if asked, a window manager, and shares one such session among the
 * tests of a program. The server picks its display number and reports it over a pipe; that number
 * becomes name_, which the window manager and the X connection need, so the server has to start
 * first. Failures in the constructor are thrown with the log text. DisplayEnvironment catches them
 * in SetUp() and session() throws them again in each test that asks for the display.
 */
#include "display_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/unique_fd.hpp"
#include "wait.hpp"
#include "x11_inspect.hpp"

namespace brevix::e2e {
namespace {

using platform::UniqueFd;

// Upper limits only: both waits end as soon as the program is ready or has ended.
constexpr auto server_start_timeout = 30s;
constexpr auto window_manager_start_timeout = 30s;

// Set in SetUp() and cleared in TearDown(); static because session() is called without an
// environment object.
std::unique_ptr<DisplaySession> shared_session;
std::string shared_session_error;

// Reads the display number that Xvfb writes once it accepts connections.
std::string read_display_number(int fd, std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A read may deliver only part of the number, such as "1" and then "2\n", so text is collected
    // up to the newline.
    while (text.find('\n') == std::string::npos) {
        // Recomputed on each pass, so interrupted polls and partial reads do not extend the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return {};
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char buffer[32];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return {};  // the server ended without naming a display
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

DisplaySession::DisplaySession(DisplayOptions options) : options_(options) {
    start_server();
    if (options_.window_manager) {
        start_window_manager();
    }
}

DisplaySession::~DisplaySession() {
    // The manager is a client of the server, so it is asked to end while its display still exists.
    window_manager_.terminate();
    server_.terminate();
}

bool DisplaySession::healthy() {
    return server_.running() && (!options_.window_manager || window_manager_.running());
}

void DisplaySession::start_server() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) < 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    UniqueFd number_read(pipe_fds[0]);
    UniqueFd number_write(pipe_fds[1]);

    SpawnOptions spawn;
    spawn.program = "Xvfb";
    // The server is told the descriptor by number, which works because spawn() hands it over under
    // that same number.
    spawn.arguments = {"-displayfd",
                       std::to_string(number_write.get()),
                       "-screen",
                       "0",
                       std::to_string(options_.width) + "x" + std::to_string(options_.height) +
                           "x" + std::to_string(options_.depth),
                       "-nolisten",
                       "tcp",
                       "-noreset"};
    spawn.stderr_path = dir_ / "xvfb.log";
    spawn.inherited_fd = number_write.get();
    server_ = ChildProcess::spawn(spawn);
    // With the parent's copy closed, a server that dies early causes end of file in the read below
    // instead of a wait for the full timeout.
    number_write.reset();

    const std::string number = read_display_number(number_read.get(), server_start_timeout);
    if (number.empty()) {
        server_.terminate();
        throw std::runtime_error("Xvfb did not start: " + read_file(dir_ / "xvfb.log"));
    }
    name_ = ":" + number;
}

void DisplaySession::start_window_manager() {
    // The manager reads no configuration of the user running the tests.
    for (const char* folder : {"home", "config", "cache", "data"}) {
        std::filesystem::create_directories(dir_ / folder);
    }
    SpawnOptions spawn;
    spawn.program = "openbox";
    spawn.arguments = {"--sm-disable"};
    spawn.environment.set("DISPLAY", name_)
        .set("HOME", (dir_ / "home").string())
        .set("XDG_CONFIG_HOME", (dir_ / "config").string())
        .set("XDG_CACHE_HOME", (dir_ / "cache").string())
        .set("XDG_DATA_HOME", (dir_ / "data").string())
        .unset("SESSION_MANAGER");
    spawn.stdout_path = dir_ / "openbox.log";
    spawn.stderr_path = dir_ / "openbox.err";
    window_manager_ = ChildProcess::spawn(spawn);

    X11Connection x11(name_);
    // A window manager that complies with the conventions announces itself on the root
    // window; until then, windows would be placed and decorated by nobody.
    const bool taken = poll_until(window_manager_start_timeout, [&] {
        // Returning true here only stops the wait early when the manager has ended; the check
        // after the loop tells that apart from success.
        if (!window_manager_.running()) {
            return true;
        }
        return x11.supporting_wm_check().has_value();
    });
    if (!taken || !window_manager_.running()) {
        // The log is read before the exception is thrown, since dir_ is destroyed with the
        // half-built object.
        const std::string log = read_file(dir_ / "openbox.err");
        // The destructor does not run for an object whose constructor throws, so both programs are
        // ended here in the same order.
        window_manager_.terminate();
        server_.terminate();
        throw std::runtime_error("openbox did not take the display " + name_ + ": " + log);
    }
}

void DisplayEnvironment::SetUp() {
    try {
        shared_session = std::make_unique<DisplaySession>(options_);
    } catch (const std::exception& error) {
        // Only the message is kept, so tests that never call session() can still run.
        shared_session_error = error.what();
    }
}

void DisplayEnvironment::TearDown() {
    // Ends both programs here rather than during static destruction, when other static objects may
    // already be gone.
    shared_session.reset();
}

DisplaySession& DisplayEnvironment::session() {
    if (!shared_session) {
        throw std::runtime_error("no X display for this test: " + shared_session_error);
    }
    return *shared_session;
}

}  // namespace brevix::e2e
