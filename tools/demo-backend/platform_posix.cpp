// The demo backend on POSIX (Linux): BSD sockets, fork for its descendants.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform.hpp"

// Answers the program's questions about its process, its environment and the clock from Linux
// system calls and /proc, and wraps descriptors for a log file and for TCP. A socket's path runs
// from listen_on_loopback to a Listener, whose accept yields a Connection for timed receives and
// full sends. The wrappers keep each descriptor as an integer, as_fd turns it back for the system
// call, and the last owner closes it through close_handle. Failures come back as values such as
// false, an empty result or the system's error text. Descendants report their identifiers to the
// first process over one pipe, whose closing also marks the end of the list.
extern char** environ;

namespace demo::platform {

namespace {

using namespace std::chrono_literals;

// The mark for a closed handle, all bits set, narrows to -1 here, a number no open descriptor has.
int as_fd(std::uintptr_t native) {
    return static_cast<int>(native);
}

// Repeats write until nothing is left, since one call may take just a part: of 10 bytes with 4
// taken, the next round offers the other 6. False can therefore come after some bytes have already
// gone out. Empty input succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too; going round again without progress could loop forever.
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Plain digits that fit an int, as /proc/self/fd names its entries.
std::optional<int> descriptor_number(std::string_view name) {
    int value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // Each test refuses something: "." and ".." do not parse, "12x" leaves end short of the text's
    // end, a number too large for int sets error, and "-1" parses but is negative.
    if (name.empty() || error != std::errc{} || end != name.data() + name.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    // A char** cannot become a string, so the braces choose the constructor from a range, which
    // copies argc arguments.
    return {argv, argv + argc};
}

// Descendants are forked and go on in the same program: nothing to do here.
void live_as_descendant_if_asked(const std::vector<std::string>&) {}

namespace {

// The identifiers as /proc shows them. In a PID namespace of its own a process's getpid()
// and getppid() are the namespace's numbers, which mean nothing to whoever reads the record
// outside it; the /proc the process sees is the system's, so it gives the outside numbers.
std::uint32_t system_process_id() {
    std::array<char, 32> link{};
    // readlink adds no terminator, so the parse below is bounded by length. It returns -1 when
    // /proc is not there, and getpid() answers instead.
    const ssize_t length = ::readlink("/proc/self", link.data(), link.size() - 1);
    std::uint32_t pid = 0;
    if (length > 0 && std::from_chars(link.data(), link.data() + length, pid).ec == std::errc{}) {
        return pid;
    }
    return static_cast<std::uint32_t>(::getpid());
}

std::string read_whole_file(const char* path) {
    std::string text;
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    std::array<char, 4096> chunk{};
    ssize_t count = 0;
    // Files in /proc report no useful size, so this reads until read gives 0. An error also ends
    // the loop and leaves what was read so far.
    while ((count = ::read(file, chunk.data(), chunk.size())) > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(file);
    return text;
}

}  // namespace

std::uint32_t process_id() {
    // Looked up afresh on each call, so a forked child gets its own number and not one remembered
    // from its parent.
    return system_process_id();
}

std::uint32_t parent_process_id() {
    const std::string stat = read_whole_file("/proc/self/stat");
    // The program's name stands in parentheses and may itself contain spaces or ")", so the search
    // goes from the back for the last one.
    const auto name_end = stat.rfind(')');
    std::uint32_t parent = 0;
    // ") S <parent> ..."
    if (name_end != std::string::npos && name_end + 4 < stat.size()) {
        // Four characters on, past ")", a space, the state letter and a space: in "7 (a) b) S 42
        // 1" this lands on 42, and the parse stops at the space after it.
        const char* begin = stat.data() + name_end + 4;
        if (std::from_chars(begin, stat.data() + stat.size(), parent).ec == std::errc{}) {
            return parent;
        }
    }
    return static_cast<std::uint32_t>(::getppid());
}

// After a successful fork both processes return from this call, each with its own role. After a
// failure there is just the caller, which goes on as before.
ForkRole fork_and_continue_in_child() {
    const pid_t child = ::fork();
    if (child < 0) {
        return ForkRole::unavailable;
    }
    return child == 0 ? ForkRole::child : ForkRole::parent;
}

std::string working_directory() {
    std::error_code error;
    // With an error_code the call does not throw for a system error; it gives an empty path, hence
    // the empty string.
    return std::filesystem::current_path(error).string();
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, not nullopt. The text is copied because a
    // later change to the environment may invalidate getenv's pointer.
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::vector<std::string> open_descriptors() {
    std::vector<std::pair<int, std::string>> descriptors;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return {};
    }
    // Reading the directory needs a descriptor of its own, which shows up in the listing; it is
    // left out because it is closed again before the result is returned.
    const int listing_fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const auto fd = descriptor_number(entry->d_name);
        if (!fd || *fd == listing_fd) {
            continue;
        }
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        std::array<char, 4096> target{};
        // A link that cannot be read keeps its entry with an empty target, so descriptor 7 becomes
        // "7 ".
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        descriptors.emplace_back(
            *fd, std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    ::closedir(listing);
    // Sorted as numbers, before they become text: 2 comes before 10, while as strings "10" would
    // come first.
    std::sort(descriptors.begin(), descriptors.end());
    std::vector<std::string> texts;
    for (const auto& [fd, target] : descriptors) {
        texts.push_back(std::to_string(fd) + " " + target);
    }
    return texts;
}

std::int64_t monotonic_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened to 64 bits before the multiplication, so a narrower time_t cannot
    // overflow it. 5 s and 20 ns give 5000000020.
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleep_for(std::chrono::nanoseconds duration) {
    // sleep_for resumes after interruptions by itself.
    std::this_thread::sleep_for(duration);
}

void write_standard_error(std::string_view text) {
    (void)write_all(STDERR_FILENO, text);
}

void exit_now(int status) {
    // Skips static destructors, atexit handlers and the flushing of stdio buffers, so a forked
    // process does not write out buffered text copied from its parent.
    std::_Exit(status);
}

// ---------------------------------------------------------------------------------------
// Files

void close_handle(HandleKind /*kind*/, std::uintptr_t native) {
    ::close(as_fd(native));
}

std::expected<AppendFile, std::string> AppendFile::open(const std::string& path) {
    // O_CLOEXEC closes the file when another program is executed; a child that is merely forked
    // still shares it. The mode applies just to a newly created file, less the bits in the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return AppendFile(static_cast<std::uintptr_t>(fd));
}

bool AppendFile::append(std::string_view bytes) {
    // One write per line on an O_APPEND file keeps lines of concurrent writers whole.
    return is_open() && write_all(as_fd(native_.get()), bytes);
}

// ---------------------------------------------------------------------------------------
// Sockets

bool Connection::send_all(std::string_view bytes) {
    // Works as write_all does, and here too a false result does not mean that nothing was sent.
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a client that went away is an error, not a SIGPIPE.
        const ssize_t sent = ::send(as_fd(native_.get()), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

ReceiveResult Connection::receive(std::span<char> buffer, std::chrono::milliseconds timeout) {
    // Fixed once, so that rounds repeated after an interruption use up the same timeout instead of
    // starting it again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up because poll counts whole milliseconds: with 0.4 ms left, rounding down would
        // give 0 and report a timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{.fd = as_fd(native_.get()), .events = POLLIN, .revents = 0};
        // Past the deadline the remainder is negative, which poll would take as waiting without
        // end; 0 makes it check once and return.
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {Received::failed};
        }
        if (ready == 0) {
            return {Received::timed_out};
        }
        const ssize_t received = ::recv(as_fd(native_.get()), buffer.data(), buffer.size(), 0);
        if (received > 0) {
            return {Received::data, static_cast<std::size_t>(received)};
        }
        // Zero means the peer has closed its side. A receive into an empty buffer can give zero as
        // well, so callers need to pass room for at least one byte.
        if (received == 0) {
            return {Received::closed};
        }
        // Readiness can vanish between poll and recv, and a signal can interrupt; both go back to
        // waiting for the time that is left.
        if (errno != EINTR && errno != EAGAIN) {
            return {Received::failed};
        }
    }
}

std::optional<Connection> Listener::accept() {
    const int connection = ::accept4(as_fd(native_.get()), nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        // On running out of descriptors the pending connection stays queued, so a caller retrying
        // at once would fail again and spin; the pause slows that loop.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            sleep_for(10ms);  // connections held open; let some finish
        }
        return std::nullopt;
    }
    return Connection(static_cast<std::uintptr_t>(connection));
}

std::expected<Listener, std::string> listen_on_loopback(std::uint16_t port, int backlog,
                                                        ListenAddress address) {
    const bool dual_stack = address == ListenAddress::dual_stack_any;
    const int fd = ::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    // Takes ownership straight away, so each early return below closes the socket. The error text
    // is built before that close can change errno.
    Listener listener(static_cast<std::uintptr_t>(fd));
    // A test may start a backend again on the port that the previous one used.
    const int reuse = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    int bound = 0;
    if (dual_stack) {
        const int v6_only = 0;
        // Set before bind and not left to the default, which is a system setting. With it off,
        // IPv4 clients arrive as mapped addresses such as ::ffff:127.0.0.1.
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        // sin6_addr stays all zero: ::, every address
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_port = htons(port);
        // Address and port go in network byte order, whatever the machine's own order is.
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback);
    }
    // listen runs just when bind succeeded, so errno belongs to the step that failed.
    if (bound != 0 || ::listen(fd, backlog) != 0) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return listener;
}

// ---------------------------------------------------------------------------------------
// Descendants

namespace {

// Reports its identifier, forks the next link if one is due, then sleeps and exits. For a chain of
// 3, still_to_spawn is 2, 1 and 0 in turn. The identifier is written before the fork, which puts
// the pipe's contents in chain order.
[[noreturn]] void live_as_descendant(int report_fd, int still_to_spawn,
                                     std::chrono::seconds lifetime) {
    ::prctl(PR_SET_NAME, "velmar-sleeper");
    const auto self = static_cast<pid_t>(process_id());
    (void)write_all(report_fd, std::string_view(reinterpret_cast<const char*>(&self), sizeof self));
    // The new process enters the recursive call and never comes back from it; its parent carries
    // on below. A failed fork gives -1, so this process still sleeps and the chain ends here.
    if (still_to_spawn > 0 && ::fork() == 0) {
        live_as_descendant(report_fd, still_to_spawn - 1, lifetime);
    }
    ::close(report_fd);
    sleep_for(lifetime);
    std::_Exit(0);
}

}  // namespace

// Runs before any thread exists, so the forked processes may go on running ordinary code.
std::expected<std::vector<std::uint32_t>, std::string> spawn_descendant_chain(
    int count, std::chrono::seconds lifetime) {
    std::vector<std::uint32_t> pids;
    if (count <= 0) {
        return pids;
    }
    std::array<int, 2> report{};
    // Forked descendants keep both ends despite O_CLOEXEC, which takes effect when a program is
    // executed.
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        return std::unexpected("cannot create a pipe for the descendants");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected("cannot fork a descendant");
    }
    if (child == 0) {
        ::close(report[0]);
        // Never returns, so the reading code below runs just in the first process. This child is
        // itself one of the count, hence count - 1.
        live_as_descendant(report[1], count - 1, lifetime);
    }
    // Every descendant writes its pid and closes its end; the end of the pipe comes once all
    // have done so.
    ::close(report[1]);
    pid_t pid = 0;
    std::size_t filled = 0;
    for (;;) {
        // Fills pid from where the last read stopped: if 3 of 4 bytes came, the next read asks for
        // 1 at offset 3. An identifier is stored once it is complete.
        const ssize_t count_read =
            ::read(report[0], reinterpret_cast<char*>(&pid) + filled, sizeof pid - filled);
        if (count_read < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the pipe, reached when no process holds the writing end. A read error
        // stops here too, and the identifiers gathered so far are returned, so the list can be
        // shorter than count.
        if (count_read <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count_read);
        if (filled == sizeof pid) {
            pids.push_back(static_cast<std::uint32_t>(pid));
            filled = 0;
        }
    }
    ::close(report[0]);
    return pids;
}

}  // namespace demo::platform
