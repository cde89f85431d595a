/*
 * Starts a program with chosen streams, environment, descriptors and limits, follows it until it
 * ends, and reads facts about processes from /proc. spawn() prepares everything before the fork
 * and learns through a close-on-exec pipe whether the exec worked. The resulting ChildProcess owns
 * the pid: once a status is stored, its methods neither signal nor wait for that pid again, since
 * the kernel may have given the number to another process. Destroying or overwriting the object
 * kills and reaps a child that still runs. The free functions at the end take a bare pid and treat
 * an unreadable /proc entry as a process that is gone.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/unique_fd.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace brevix::e2e {
namespace {

using platform::UniqueFd;

// The end of a process can be noticed about this much late by the loops that poll for it.
constexpr auto poll_interval = 20ms;

// Everything the child needs, prepared before fork(): after it only async-signal-safe calls
// are allowed, since other threads of this process (the web engine's, for instance) may hold
// locks that the child would inherit locked.
struct PreparedExec {
    // `argv` and `envp` point into the strings of these two vectors, so neither vector may change
    // after construction, and a copy of the object would still point into the original.
    std::vector<std::string> argument_storage;
    std::vector<std::string> environment_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string program;
    std::string working_directory;
    std::string stdout_path;
    std::string stderr_path;
    // Set from `program`, which must stay declared above it because members are initialised in
    // declaration order. A plain "xdotool" is looked up in PATH; a name with a slash is run as it
    // stands.
    bool search_path = false;

    explicit PreparedExec(const SpawnOptions& options)
        : environment_storage(options.environment.entries()),
          program(options.program.string()),
          working_directory(options.working_directory.string()),
          stdout_path(options.stdout_path.empty() ? "/dev/null" : options.stdout_path.string()),
          stderr_path(options.stderr_path.empty() ? "/dev/null" : options.stderr_path.string()),
          search_path(program.find('/') == std::string::npos) {
        argument_storage.push_back(program);
        argument_storage.insert(argument_storage.end(), options.arguments.begin(),
                                options.arguments.end());
        // Pointers are taken only after the last insertion: a growing vector moves its strings,
        // and a short string keeps its characters inside the object.
        for (auto& argument : argument_storage) {
            argv.push_back(argument.data());
        }
        // The exec calls find the end of each array by its null pointer.
        argv.push_back(nullptr);
        for (auto& entry : environment_storage) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }
};

// Sends errno to the waiting spawn() as a raw int, saved first because write() may change it.
// _exit() skips the exit handlers and stream buffers copied from the parent, which must not run
// twice.
[[noreturn]] void report_child_failure(int error_fd) {
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

void redirect(const char* path, int target, int flags, int error_fd) {
    const int fd = ::open(path, flags, 0644);
    if (fd < 0 || ::dup2(fd, target) < 0) {
        report_child_failure(error_fd);
    }
    // When the target number was free, open() may return that very number; closing it then would
    // undo the redirection.
    if (fd != target) {
        ::close(fd);
    }
}

[[noreturn]] void run_child(const PreparedExec& exec, const SpawnOptions& options, pid_t parent,
                            int error_fd) {
    const int inherited_fd = options.inherited_fd;
    // A test process that dies (a crash, a ctest time-out) takes its children with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal will come; a changed parent
    // pid shows that case.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // The signal mask survives exec, so the program would otherwise start with whatever the
    // spawning thread had blocked.
    sigset_t nothing_blocked;
    ::sigemptyset(&nothing_blocked);
    ::sigprocmask(SIG_SETMASK, &nothing_blocked, nullptr);

    redirect("/dev/null", STDIN_FILENO, O_RDONLY, error_fd);
    redirect(exec.stdout_path.c_str(), STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC, error_fd);
    // A given descriptor takes precedence over `stderr_path`.
    if (options.stderr_fd >= 0) {
        if (::dup2(options.stderr_fd, STDERR_FILENO) < 0) {
            report_child_failure(error_fd);
        }
    } else {
        redirect(exec.stderr_path.c_str(), STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC, error_fd);
    }
    // Clears close-on-exec in the child only; the parent's descriptor keeps its own flag.
    if (inherited_fd >= 0 && ::fcntl(inherited_fd, F_SETFD, 0) < 0) {
        report_child_failure(error_fd);
    }
    // Streams 0 to 2 are open by now, so no copy lands on them. With 200 copies the program holds
    // 201 descriptors on the file, counting the inherited one.
    for (int copy = 0; inherited_fd >= 0 && copy < options.inherited_copies; ++copy) {
        if (::dup(inherited_fd) < 0) {  // without close-on-exec, as a careless parent leaves it
            report_child_failure(error_fd);
        }
    }
    // Lowering the limit closes nothing, so the copies made above stay open even beyond it; set
    // earlier, it could make dup() fail.
    if (options.open_files_limit) {
        const rlimit limit{*options.open_files_limit, *options.open_files_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) < 0) {
            report_child_failure(error_fd);
        }
    }
    // Closed only after the copies are made, or dup() would fill these low numbers again.
    if (options.standard_streams_closed) {
        for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
            ::close(fd);
        }
    }
    // Changed after the redirections, so relative output paths are resolved against the parent's
    // folder, while a relative program path is resolved against the new one.
    if (!exec.working_directory.empty() && ::chdir(exec.working_directory.c_str()) < 0) {
        report_child_failure(error_fd);
    }
    if (exec.search_path) {
        ::execvpe(exec.program.c_str(), exec.argv.data(), exec.envp.data());
    } else {
        ::execve(exec.program.c_str(), exec.argv.data(), exec.envp.data());
    }
    // Reached only when the exec failed, since a successful one does not return.
    report_child_failure(error_fd);
}

}  // namespace

// `code` means a signal number or an exit status depending on `exited`: a child killed by SIGKILL
// gives {false, 9}, one that exits with 101 gives {true, 101}.
ExitStatus ExitStatus::from_wait_status(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return ExitStatus{false, WTERMSIG(wait_status)};
    }
    return ExitStatus{true, WEXITSTATUS(wait_status)};
}

std::string ExitStatus::describe() const {
    return exited ? "exit status " + std::to_string(code)
                  : "killed by signal " + std::to_string(code) + " (" + ::strsignal(code) + ")";
}

// GoogleTest finds this by argument-dependent lookup and prints the description in failed
// comparisons.
void PrintTo(const ExitStatus& status, std::ostream* out) {
    *out << status.describe();
}

Environment Environment::inherited() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // Splits at the first equals sign, so "A=b=c" stores "b=c" under "A"; an entry without one
        // is skipped.
        if (equals != std::string_view::npos) {
            environment.variables_[std::string(text.substr(0, equals))] =
                std::string(text.substr(equals + 1));
        }
    }
    return environment;
}

// Changes this object only, not the test process's own environment, and returns it so that calls
// can be chained.
Environment& Environment::set(const std::string& name, const std::string& value) {
    variables_[name] = value;
    return *this;
}

Environment& Environment::unset(const std::string& name) {
    variables_.erase(name);
    return *this;
}

// A variable set to an empty value gives an empty string, an unset one gives nullopt.
std::optional<std::string> Environment::get(const std::string& name) const {
    const auto found = variables_.find(name);
    if (found == variables_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<std::string> Environment::entries() const {
    std::vector<std::string> result;
    result.reserve(variables_.size());
    for (const auto& [name, value] : variables_) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// Returns once the program has replaced the forked child, and throws if it could not be started.
ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
    const PreparedExec exec(options);
    int error_pipe[2];
    // Close-on-exec is what makes the report work: a successful exec closes the child's write end
    // without a byte written.
    if (::pipe2(error_pipe, O_CLOEXEC) < 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    UniqueFd error_read(error_pipe[0]);
    UniqueFd error_write(error_pipe[1]);

    // Taken before the fork, so that the child can compare it with its getppid().
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        run_child(exec, options, parent, error_write.get());
    }
    // Owned from here on, so an exception below still reaps the child.
    ChildProcess child(pid);
    // While the parent held its own write end, the read below would never see the end of the pipe.
    error_write.reset();

    // The pipe closes on a successful exec; otherwise it carries the child's errno.
    int child_errno = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    // A missing program, for instance, arrives as ENOENT and is thrown as "No such file or
    // directory".
    if (got > 0) {
        child.wait_for(5s);
        throw std::runtime_error("cannot start " + exec.program + ": " +
                                 std::strerror(child_errno));
    }
    return child;
}

// The source is left with pid -1 and no status, so its destructor does nothing and one object
// alone owns the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // Without this check, a self-move would kill the object's own child.
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    kill_and_reap();
}

void ChildProcess::reap_if_ended() {
    if (pid_ <= 0 || status_) {
        return;
    }
    int wait_status = 0;
    pid_t result = 0;
    do {
        // WNOHANG gives 0 while the child still runs, which leaves the status unset.
        result = ::waitpid(pid_, &wait_status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = ExitStatus::from_wait_status(wait_status);
    }
}

// More than a query: it reaps a child that has ended and stores its status.
bool ChildProcess::running() {
    reap_if_ended();
    return pid_ > 0 && !status_;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        // The child is checked before the clock, so a zero timeout still reports one that has
        // already ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return status_;
}

// Asks with SIGTERM and falls back to SIGKILL after `grace`. A child that had already ended keeps
// its own status.
ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (running()) {
        ::kill(pid_, SIGTERM);
        if (!wait_for(grace)) {
            kill_and_reap();
        }
    }
    // The fallback serves an object without a status, such as one moved from.
    return status_.value_or(ExitStatus{false, SIGKILL});
}

void ChildProcess::kill_and_reap() noexcept {
    if (pid_ <= 0 || status_) {
        return;
    }
    // A child that ended by itself is collected first, so no signal is sent to it.
    reap_if_ended();
    if (status_) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int wait_status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(pid_, &wait_status, 0);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        status_ = ExitStatus::from_wait_status(wait_status);
    }
}

pid_t parent_process(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold parentheses, so the last one counts: "42 (a) b) S 7" gives
    // state S and parent 7.
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(after_name + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

bool process_alive(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the command name, which is in parentheses and may hold blanks.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
        return false;
    }
    const char state = stat[name_end + 2];
    // A zombie keeps its /proc entry until its parent reaps it, but counts as ended here.
    return state != 'Z' && state != 'X';
}

bool kill_process(pid_t pid, std::chrono::milliseconds timeout) {
    // kill() takes zero and negative numbers as process groups or everything it may signal.
    if (pid <= 0) {
        return false;
    }
    ::kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int wait_status = 0;
        // waitpid() succeeds only for this process's own children, which it also reaps; for others
        // /proc decides. Reaping here takes the status away from a ChildProcess that holds the
        // same pid.
        if (::waitpid(pid, &wait_status, WNOHANG) == pid || !process_alive(pid)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

// An unreadable file and an empty one both give an empty string. Reading to the end of the stream
// matters for /proc, whose files report a size of 0.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string process_name(pid_t pid) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty()) {
        // The kernel ends the name with a line feed.
        name.pop_back();
    }
    return name;
}

long long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return 0;
    }
    // The text starts at the state, which is field 3, hence the loop's first number.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    // Fields 3 on: utime and stime are the 14th and 15th.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::stoll(field);
        } else if (number == 15) {
            system = std::stoll(field);
        }
    }
    return user + system;
}

// The share of one core: 50 ticks during a 2 second pause, at 100 ticks a second, give 0.25.
// Several busy threads can bring it above 1. The process must outlive `pause`, as cpu_ticks()
// gives 0 for one that is gone.
double cpu_share_during(pid_t pid, const std::function<void()>& pause) {
    const long long ticks_before = cpu_ticks(pid);
    const auto started = std::chrono::steady_clock::now();
    pause();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    return static_cast<double>(cpu_ticks(pid) - ticks_before) /
           static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed.count();
}

}  // namespace brevix::e2e
