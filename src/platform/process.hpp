#pragma once
// Child processes of the shell, and the containment that keeps them from outliving it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brevix::platform {

struct ProcessLaunch {
    std::filesystem::path program;       // absolute; not searched for
    std::vector<std::string> arguments;  // after the program name
    std::filesystem::path working_directory;
    // Environment and standard input, output and error are inherited unchanged; no other
    // descriptor or handle of the shell reaches the child. No console window (Windows).
};

// How a process ended.
struct ExitStatus {
    enum class Kind { exited, signalled };
    Kind kind = Kind::exited;
    int code = 0;  // the exit status, or the number of the signal that ended it

    // "exited with status 3", "ended by signal 11"; a status code of the system with its
    // text: "exited with status 0xC0000135 ({Unable To Locate Component} ...)".
    [[nodiscard]] std::string describe() const;
    // As shells show it: the status itself, or 128 + the signal's number.
    [[nodiscard]] int shell_status() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// An exit code as people write it: in decimal, or, for Windows' status codes (the high bit
// set, which an int holds as a negative number), as eight hexadecimal digits: 0xC0000135.
std::string exit_code_digits(int code);

// The system's text for an exit code that is one of its status codes (Windows: the NTSTATUS
// message, such as that of 0xC0000135 for a missing DLL), on one line; empty for an ordinary
// exit code and where the system has no text.
std::string system_status_text(int code);

// Sets up what keeps every process that the shell starts, and everything those start in
// turn, from outliving the shell however it ends: closed by its windows, ended by a signal,
// killed, or crashed. Call it first thing in main, while the process has one thread, from
// the thread that lives as long as the process (the keeper may die with it): on
// Linux it forks the keeper process, the ancestor of every child that adopts whatever
// leaves a child's tree and ends them all when asked or when the shell is gone. Windows
// needs nothing up front (each child goes into a job object that ends with the shell).
// Without it, spawn_process fails.
Result<void> start_process_containment();

// Ends every contained process and waits at most `bound` for them to be gone, less what a
// stop that gave up or is still waiting has already spent of its own bound (one wait for
// every way out, whatever the keeper does); true when they are gone. When they are not,
// the leftover line is reported. Safe to call from a signal handler. Afterwards nothing
// more can be started.
bool end_contained_processes(std::chrono::milliseconds bound) noexcept;

// What tells standard error that processes were left behind when a wait for their end gave
// up; written as a diagnostic line. Set once at start, after the diagnostic prefix and before
// any child is started: the line is made here, so that a signal handler only writes it.
void set_leftover_line(std::string_view message);

// Writes the leftover line, the first time only: a stop that gave up, the exit after it and
// a signal's end during it all leave the same processes. Safe to call from a signal handler.
void report_leftovers() noexcept;

// A started child process. Owns what keeps its identity reserved until it has ended and
// its end has been collected.
class ChildProcess {
public:
    struct State;  // per platform

    ChildProcess();
    explicit ChildProcess(std::unique_ptr<State> state);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // 0 for a record that holds no process.
    [[nodiscard]] std::uint32_t id() const;

    // The process's exit status once it has ended, waiting at most `timeout` for that (zero:
    // only look); nothing while it still runs. Once known, the same status every time.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

    [[nodiscard]] State* state() const { return state_.get(); }

private:
    std::unique_ptr<State> state_;
};

// The file name of the executable called `base` on this platform: the name itself on
// POSIX, with ".exe" on Windows.
std::string executable_file_name(std::string_view base);

// Starts the program. The error's message is the system's text with " (os error N)".
Result<ChildProcess> spawn_process(const ProcessLaunch& launch);

#ifndef _WIN32
// Sets an environment variable that the user's environment lacks, for this process alone:
// the libraries it runs read it, and the programs spawn_process starts get the environment
// without it, as the user gave it. Call it while the process has one thread.
Result<void> set_variable_for_this_process(const std::string& name, const std::string& value);
#endif

// Forcibly ends `child` and every process it started, those whose parent has already ended
// included, without a window or a message. Gives up waiting after `bound`; true when they
// had all ended by then (the child's exit status is then known to wait_for).
bool end_process_tree(ChildProcess& child, std::chrono::milliseconds bound);

// Whether the sockets that take connections to 127.0.0.1:`port` belong to `child` or to
// processes it started: false when nothing listens there or another program does.
Result<bool> owns_loopback_listener(const ChildProcess& child, std::uint16_t port);

}  // namespace brevix::platform
