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
#include <utility>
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

// Forks, as launchers and wrappers do before the started process exits: which side this is,
// or unavailable (Windows, or the fork failed).
enum class ForkRole { parent, child, unavailable };
ForkRole fork_and_continue_in_child();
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

// What a system handle is, for closing it: Windows closes files and sockets differently.
enum class HandleKind { file, socket };
// Closes a descriptor, HANDLE or SOCKET held as an integer.
void close_handle(HandleKind kind, std::uintptr_t native);

// The one owner of a system handle: a move hands it over, the last owner closes it.
template <HandleKind kind>
class OwnedNative {
public:
    OwnedNative() = default;
    explicit OwnedNative(std::uintptr_t native) : native_(native) {}
    OwnedNative(OwnedNative&& other) noexcept : native_(std::exchange(other.native_, closed)) {}
    OwnedNative& operator=(OwnedNative&& other) noexcept {
        if (this != &other) {
            reset();
            native_ = std::exchange(other.native_, closed);
        }
        return *this;
    }
    OwnedNative(const OwnedNative&) = delete;
    OwnedNative& operator=(const OwnedNative&) = delete;
    ~OwnedNative() { reset(); }

    [[nodiscard]] std::uintptr_t get() const { return native_; }
    [[nodiscard]] bool is_open() const { return native_ != closed; }

private:
    static constexpr std::uintptr_t closed = ~std::uintptr_t{0};
    void reset() {
        if (is_open()) {
            close_handle(kind, std::exchange(native_, closed));
        }
    }
    std::uintptr_t native_ = closed;
};

// A file that every line is appended to whole, with one write each, so that the lines of
// several processes appending to it stay apart. Not inherited by child processes.
class AppendFile {
public:
    AppendFile() = default;

    // Opens `path`, creating it if missing; the error is the system's text.
    static std::expected<AppendFile, std::string> open(const std::string& path);
    [[nodiscard]] bool is_open() const { return native_.is_open(); }
    bool append(std::string_view bytes);

private:
    explicit AppendFile(std::uintptr_t native) : native_(native) {}
    OwnedNative<HandleKind::file> native_;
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

    [[nodiscard]] bool is_open() const { return native_.is_open(); }
    bool send_all(std::string_view bytes);
    // Waits at most `timeout` for bytes or the peer's close.
    ReceiveResult receive(std::span<char> buffer, std::chrono::milliseconds timeout);

private:
    OwnedNative<HandleKind::socket> native_;
};

class Listener {
public:
    Listener() = default;
    explicit Listener(std::uintptr_t native) : native_(native) {}

    // The next connection; nothing when accepting failed (after a short pause when the
    // process is out of descriptors or memory, so that held connections can finish).
    std::optional<Connection> accept();

private:
    OwnedNative<HandleKind::socket> native_;
};

// Where the listener is bound: 127.0.0.1, or the IPv6 address :: taking IPv4 connections too.
enum class ListenAddress { loopback, dual_stack_any };

// A socket that takes connections to 127.0.0.1:`port`, bound to `address`, or the system's
// text of the step that failed.
std::expected<Listener, std::string> listen_on_loopback(std::uint16_t port, int backlog,
                                                        ListenAddress address);

// Starts a chain of `count` descendants, each the child of the one before, that sleep for
// `lifetime` unless killed. Gives their process identifiers, child first, or what failed.
std::expected<std::vector<std::uint32_t>, std::string> spawn_descendant_chain(
    int count, std::chrono::seconds lifetime);

}  // namespace demo::platform
