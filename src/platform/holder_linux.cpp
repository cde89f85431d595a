#include "platform/holder_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace brevix::platform::keeper {

namespace {

void write_report(int report, HolderReport message) noexcept {
    while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// Closes every descriptor from 3 on but `kept` (in increasing order).
void close_all_but(std::initializer_list<int> kept) noexcept {
    unsigned from = 3;
    for (const int descriptor : kept) {
        const auto number = static_cast<unsigned>(descriptor);
        if (number > from) {
            (void)::close_range(from, number - 1, 0);
        }
        from = std::max(from, number + 1);
    }
    (void)::close_range(from, ~0U, 0);
}

bool write_whole_file(const char* path, std::string_view text) noexcept {
    const UniqueFd file(::open(path, O_WRONLY | O_CLOEXEC));
    return file &&
           ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// In a user namespace of its own the holder maps the user's own identifiers onto
// themselves, so that the program runs as the same user and group, and its files are the
// user's.
int map_own_identity(uid_t user, gid_t group) noexcept {
    const std::string users = std::to_string(user) + " " + std::to_string(user) + " 1\n";
    const std::string groups = std::to_string(group) + " " + std::to_string(group) + " 1\n";
    if (!write_whole_file("/proc/self/setgroups", "deny") ||
        !write_whole_file("/proc/self/uid_map", users) ||
        !write_whole_file("/proc/self/gid_map", groups)) {
        return errno != 0 ? errno : EPERM;
    }
    return 0;
}

// Runs in the forked child: the program as it was asked for, with no blocked signal and
// every disposition at its default (the keeper ignores the terminal's signals and blocks
// SIGCHLD, and the shell ignores SIGPIPE; none of that may reach the program), and no
// descriptor beyond the standard three. A failure is written to `failure` (close-on-exec).
[[noreturn]] void exec_program(const char* program, char* const* argv, char* const* envp,
                               const char* working_directory, int failure, bool dies_with_parent,
                               pid_t parent) noexcept {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        (void)std::signal(signal_number, SIG_DFL);
    }
    sigset_t none{};
    sigemptyset(&none);
    (void)::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (dies_with_parent) {
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
        if (::getppid() != parent) {
            ::_exit(127);  // the parent ended before the signal was armed
        }
    }
    if (*working_directory != '\0' && ::chdir(working_directory) != 0) {
        error = errno;
    } else {
        close_all_but({failure});
        ::execve(program, argv, envp);
        error = errno;
    }
    while (::write(failure, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The holder: the first process of the started program's own PID namespace where the
// system allows one, else a child subreaper. Either way everything the program leaves
// behind ends up here, so the holder ends (and the keeper hears of the program's end) only
// once nothing of the program's tree is left; and it dies with the keeper (parent-death
// signal), which in a PID namespace makes the kernel end everything inside.
struct HolderSetup {
    Isolation isolation = Isolation::none;
    uid_t user = 0;
    gid_t group = 0;
    int report = -1;
    int keeper_pidfd = -1;
};

[[noreturn]] void run_holder(SpawnRequest& request, const HolderSetup& setup) noexcept {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
    pollfd keeper_end{setup.keeper_pidfd, POLLIN, 0};
    if (::poll(&keeper_end, 1, 0) != 0) {
        ::_exit(1);  // the keeper ended before the signal was armed
    }
    close_all_but({setup.report});
    if (setup.isolation == Isolation::user_and_pid_namespace) {
        if (const int error = map_own_identity(setup.user, setup.group); error != 0) {
            write_report(setup.report, {HolderReport::isolation_refused, error});
            ::_exit(1);
        }
    }
    const bool own_namespace = setup.isolation != Isolation::none;
    if (!own_namespace) {
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
        // What the shell takes over should the keeper end alone is found by this mark,
        // which every process of the tree inherits through fork and exec.
        (void)::prctl(PR_SET_TIMERSLACK, adopted_tree_timer_slack_ns, 0UL, 0UL, 0UL);
    }

    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(request.program.data());
    for (auto& argument : request.arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(request.environment.size() + 1);
    for (auto& entry : request.environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int failure_pipe[2] = {-1, -1};
    if (::pipe2(failure_pipe, O_CLOEXEC) != 0) {
        write_report(setup.report, {HolderReport::started, errno});
        ::_exit(1);
    }
    const pid_t holder = ::getpid();
    const pid_t program = ::fork();
    if (program < 0) {
        write_report(setup.report, {HolderReport::started, errno});
        ::_exit(1);
    }
    if (program == 0) {
        ::close(failure_pipe[0]);
        // In a namespace the kernel ends the program with the holder; without one the
        // program's first process is tied to the holder by the parent-death signal.
        exec_program(request.program.c_str(), argv.data(), envp.data(),
                     request.working_directory.c_str(), failure_pipe[1], !own_namespace, holder);
    }
    ::close(failure_pipe[1]);
    int exec_error = 0;
    ssize_t count = 0;
    while ((count = ::read(failure_pipe[0], &exec_error, sizeof exec_error)) < 0 &&
           errno == EINTR) {
    }
    ::close(failure_pipe[0]);
    write_report(setup.report, {HolderReport::started,
                                count == static_cast<ssize_t>(sizeof exec_error) ? exec_error : 0});
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(0);  // nothing of the tree is left
        }
        if (ended == program) {
            write_report(setup.report,
                         WIFSIGNALED(status)
                             ? HolderReport{HolderReport::signalled, WTERMSIG(status)}
                             : HolderReport{HolderReport::exited, WEXITSTATUS(status)});
        }
    }
}

// The clone flags of each isolation.
unsigned long clone_flags(Isolation isolation) {
    switch (isolation) {
        case Isolation::pid_namespace:
            return CLONE_NEWPID;
        case Isolation::user_and_pid_namespace:
            return CLONE_NEWUSER | CLONE_NEWPID;
        case Isolation::none:
            return 0;
    }
    return 0;
}

}  // namespace

std::optional<HolderReport> read_report(int report) noexcept {
    HolderReport message;
    for (;;) {
        const ssize_t count = ::read(report, &message, sizeof message);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count != static_cast<ssize_t>(sizeof message)) {
            return std::nullopt;
        }
        return message;
    }
}

std::expected<StartedHolder, HolderFailure> start_holder(SpawnRequest& request, Isolation isolation,
                                                         int keeper_pidfd) {
    int report_pipe[2] = {-1, -1};
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(HolderFailure{errno});
    }
    UniqueFd report_reader(report_pipe[0]);
    UniqueFd report_writer(report_pipe[1]);
    const HolderSetup setup{isolation, ::getuid(), ::getgid(), report_writer.get(), keeper_pidfd};
    // A plain fork with the namespace flags: the keeper has one thread, so the child may go
    // on running ordinary code.
    const long pid =
        ::syscall(SYS_clone, clone_flags(isolation) | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return std::unexpected(HolderFailure{errno, isolation != Isolation::none});
    }
    if (pid == 0) {
        run_holder(request, setup);
    }
    report_writer.reset();
    const auto first = read_report(report_reader.get());
    if (!first || first->kind == HolderReport::isolation_refused) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(
            HolderFailure{first ? first->code : ECHILD, isolation != Isolation::none});
    }
    if (first->code != 0) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(HolderFailure{first->code});
    }
    return StartedHolder{static_cast<pid_t>(pid), std::move(report_reader)};
}

}  // namespace brevix::platform::keeper
