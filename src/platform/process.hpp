#pragma once
// Child processes of the shell.

#include <cstdint>
#include <filesystem>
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

// A started child process. Owns what keeps its identity reserved (the zombie on POSIX, the
// process and thread handles on Windows) until it is waited for or the record is dropped.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] std::uint32_t id() const { return id_; }

    // Waits, without a time limit, until the process has ended; gives its exit status. On
    // POSIX a process ended by signal S gives 128 + S, as shells show it. Once waited, the
    // identifier is free for reuse by the system; a later call gives the same status again.
    Result<int> wait();

    struct Native;  // per platform

private:
    friend Result<ChildProcess> spawn_process(const ProcessLaunch& launch);
    std::uint32_t id_ = 0;
    bool waited_ = true;
    int exit_status_ = 0;               // valid once waited_ is set for a started process
    std::intptr_t process_handle_ = 0;  // Windows only
    std::intptr_t thread_handle_ = 0;   // Windows only
    std::intptr_t job_handle_ = 0;      // Windows only: the job that holds the process tree
};

// The file name of the executable called `base` on this platform: the name itself on
// POSIX, with ".exe" on Windows.
std::string executable_file_name(std::string_view base);

// Starts the program. The error's message is the system's text with " (os error N)".
Result<ChildProcess> spawn_process(const ProcessLaunch& launch);

// Forcibly ends `child` and every live process descended from it (children, grandchildren,
// and deeper), without a window or a message, and without missing a descendant that forks
// while the tree is being ended. Returns once they have ended (on POSIX; a process stuck in
// the kernel is given up on after a few seconds), but does not wait for `child` in the sense
// of reaping it: its exit status is left for ChildProcess::wait. Errors are dropped: a
// process that has already gone is simply not there to end.
void end_process_tree(const ChildProcess& child);

}  // namespace brevix::platform
