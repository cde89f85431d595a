#pragma once
// What the demo backend needs of its operating system, one source file per platform behind
// it (platform_posix.cpp, platform_win32.cpp). Every text crossing this interface is UTF-8.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demo::platform {

// The program's arguments, the program's own name first.
std::vector<std::string> program_arguments(int argc, char** argv);

// Where a platform starts the backend's descendants as the program again (Windows, which has
// no fork), the descendant finds its role in its arguments: then this lives that role and
// never returns. Otherwise it returns at once.
void live_as_descendant_if_asked(const std::vector<std::string>& arguments);

std::uint32_t process_id();
std::uint32_t parent_process_id();
// The working directory, or empty when it cannot be read.
std::string working_directory();
// "NAME=value" entries in the order the system keeps them.
std::vector<std::string> environment();
std::optional<std::string> environment_value(const char* name);
// One "NUMBER TARGET" text per descriptor open at this moment, ascending; empty where the
// platform has nothing of the kind to list.
std::vector<std::string> open_descriptors();

// Nanoseconds of a clock that every process of the machine shares and that never jumps.
std::int64_t monotonic_ns();

void sleep_for(std::chrono::nanoseconds duration);

// One write, unbuffered; a missing stream loses it.
void write_standard_error(std::string_view text);

[[noreturn]] void exit_now(int status);

// A file that every line is appended to whole, with one write each, so that the lines of
// several processes appending to it stay apart. Not inherited by child processes.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Opens `path`, creating it if missing; the error is the system's text.
    static std::expected<AppendFile, std::string> open(const std::string& path);
    [[nodiscard]] bool is_open() const { return native_ != closed; }
    bool append(std::string_view bytes);

private:
    static constexpr std::uintptr_t closed = ~std::uintptr_t{0};
    explicit AppendFile(std::uintptr_t native) : native_(native) {}
    std::uintptr_t native_ = closed;
};

enum class Received { data, closed, timed_out, failed };

struct ReceiveResult {
    Received what = Received::failed;
    std::size_t count = 0;  // with Received::data
};

// One accepted TCP connection. A peer that went away makes a send fail; it never ends the
// program.
class Connection {
public:
    Connection() = default;
    explicit Connection(std::uintptr_t native) : native_(native) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    [[nodiscard]] bool is_open() const { return native_ != closed; }
    bool send_all(std::string_view bytes);
    // Waits at most `timeout` for bytes or the peer's close.
    ReceiveResult receive(std::span<char> buffer, std::chrono::milliseconds timeout);

private:
    static constexpr std::uintptr_t closed = ~std::uintptr_t{0};
    std::uintptr_t native_ = closed;
};

class Listener {
public:
    Listener() = default;
    explicit Listener(std::uintptr_t native) : native_(native) {}
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // The next connection; nothing when accepting failed (after a short pause when the
    // process is out of descriptors or memory, so that held connections can finish).
    std::optional<Connection> accept();

private:
    static constexpr std::uintptr_t closed = ~std::uintptr_t{0};
    std::uintptr_t native_ = closed;
};

// A socket listening on 127.0.0.1:`port`, or the system's text of the step that failed.
std::expected<Listener, std::string> listen_on_loopback(std::uint16_t port, int backlog);

// Starts a chain of `count` descendants, each the child of the one before, that sleep for
// `lifetime` unless killed. Gives their process identifiers, child first, or what failed.
std::expected<std::vector<std::uint32_t>, std::string> spawn_descendant_chain(
    int count, std::chrono::seconds lifetime);

}  // namespace demo::platform
