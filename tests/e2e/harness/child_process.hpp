#pragma once
// Programs that a test starts: the X server, the window manager, the shell under test. Each
// is ended by its process id when its owner goes away, so a failed assertion never leaves a
// process behind.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brevix::e2e {

using namespace std::chrono_literals;

// How a process ended: through exit() with a code, or by a signal.
struct ExitStatus {
    bool exited = true;
    int code = 0;  // the exit code, or the signal number when !exited

    static ExitStatus from_wait_status(int wait_status);
    [[nodiscard]] std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

inline ExitStatus exited_with(int code) {
    return ExitStatus{true, code};
}

inline ExitStatus ended_by_signal(int signal_number) {
    return ExitStatus{false, signal_number};
}

// Lets gtest print statuses in failure messages.
void PrintTo(const ExitStatus& status, std::ostream* out);

// A complete environment for a child: starts as a copy of this process's own.
class Environment {
public:
    static Environment inherited();

    Environment& set(const std::string& name, const std::string& value);
    Environment& unset(const std::string& name);
    [[nodiscard]] std::optional<std::string> get(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> entries() const;  // "NAME=value"

private:
    std::map<std::string, std::string> variables_;
};

struct SpawnOptions {
    std::filesystem::path program;       // absolute, or found on PATH when it has no '/'
    std::vector<std::string> arguments;  // after the program name
    Environment environment = Environment::inherited();
    std::filesystem::path working_directory;  // empty: this process's
    std::filesystem::path stdout_path;        // empty: /dev/null; the file is truncated
    std::filesystem::path stderr_path;        // empty: /dev/null
    int inherited_fd = -1;     // one descriptor handed to the child under its own number
    int inherited_copies = 0;  // inherited_fd handed on also under that many more numbers
    int stderr_fd = -1;        // when set, the child's standard error in place of stderr_path
    bool standard_streams_closed = false;  // the child starts with descriptors 0 to 2 closed
    std::optional<unsigned long> open_files_limit;  // RLIMIT_NOFILE, soft and hard
};

class ChildProcess {
public:
    // Starts the program; throws std::runtime_error when it cannot be executed.
    static ChildProcess spawn(const SpawnOptions& options);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the process (SIGKILL) if it still runs, and reaps it.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool started() const { return pid_ > 0; }

    // Whether the process still runs; reaps it when it has ended.
    [[nodiscard]] bool running();

    // The status once the process has ended and been reaped.
    [[nodiscard]] std::optional<ExitStatus> status() const { return status_; }

    // Waits up to `timeout` for the process to end.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL when it has not ended after `grace`; gives the final status.
    ExitStatus terminate(std::chrono::milliseconds grace = 3s);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void reap_if_ended();
    void kill_and_reap() noexcept;

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// The parent of a process, from /proc; 0 when it cannot be read.
[[nodiscard]] pid_t parent_process(pid_t pid);

// Whether a process with this id exists and is not a zombie.
[[nodiscard]] bool process_alive(pid_t pid);

// Ends a process that this test started indirectly (a grandchild it knows by id) with SIGKILL,
// and waits up to `timeout` for it to be gone. A process that is not a child of this one is
// reaped by its own parent; a zombie counts as gone.
bool kill_process(pid_t pid, std::chrono::milliseconds timeout = 5s);

// User and system CPU time of a process, in clock ticks; 0 when it cannot be read.
[[nodiscard]] long long cpu_ticks(pid_t pid);

// The share of one core that a process used while `pause` ran (0.5: half a core).
[[nodiscard]] double cpu_share_during(pid_t pid, const std::function<void()>& pause);

// Whole contents of a file, or "" when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// A process's name as /proc/PID/comm gives it (at most 15 bytes); "" when it has gone.
[[nodiscard]] std::string process_name(pid_t pid);

}  // namespace brevix::e2e
