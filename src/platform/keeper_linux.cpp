#include "platform/keeper_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/keeper_protocol_linux.hpp"
#include "platform/posix_object.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::platform::keeper {

namespace {

using Clock = std::chrono::steady_clock;

// After a round of SIGKILLs, the wait for the first of them to be reaped before looking
// again: short, since a killed process usually ends within microseconds.
constexpr int reap_wait_ms = 5;

std::string decimal(long long value) {
    return std::to_string(value);
}

struct SpawnRequest {
    std::string program;
    std::string working_directory;
    std::vector<std::string> arguments;  // argv[1..]
    std::vector<std::string> environment;
};

std::optional<SpawnRequest> parse_spawn(const std::vector<std::string>& fields) {
    if (fields.size() < 3) {
        return std::nullopt;
    }
    std::size_t argument_count = 0;
    const auto& count_text = fields[2];
    const auto [end, error] =
        std::from_chars(count_text.data(), count_text.data() + count_text.size(), argument_count);
    if (error != std::errc{} || end != count_text.data() + count_text.size() ||
        argument_count > fields.size() - 3) {
        return std::nullopt;
    }
    SpawnRequest request{fields[0], fields[1], {}, {}};
    const auto arguments_begin = fields.begin() + 3;
    const auto arguments_end = arguments_begin + static_cast<std::ptrdiff_t>(argument_count);
    request.arguments.assign(arguments_begin, arguments_end);
    request.environment.assign(arguments_end, fields.end());
    return request;
}

// What a holder tells the keeper through its report pipe, in that order: how the start went
// (0 or an error number), then, once it has ended, how the started program ended.
struct HolderReport {
    enum Kind : std::int32_t { started = 0, exited = 1, signalled = 2, isolation_refused = 3 };
    std::int32_t kind = started;
    std::int32_t code = 0;
};

void write_report(int report, HolderReport message) noexcept {
    while (::write(report, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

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
    const std::string users = decimal(user) + " " + decimal(user) + " 1\n";
    const std::string groups = decimal(group) + " " + decimal(group) + " 1\n";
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

struct StartedHolder {
    pid_t pid = 0;
    UniqueFd report;
};

struct HolderFailure {
    int error = 0;
    bool isolation_refused = false;  // the system would not give the holder its namespaces
};

// Starts a holder for `request` with `isolation`: its pid and report pipe, or why not.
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

class Keeper {
public:
    Keeper(int channel, int child_events) : channel_(channel), child_events_(child_events) {}

    [[noreturn]] void serve() {
        std::array<char, 65536> chunk{};
        for (;;) {
            std::array<pollfd, 2> waiting{pollfd{channel_, POLLIN, 0},
                                          pollfd{child_events_, POLLIN, 0}};
            if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) {
                end_and_leave();
            }
            if (waiting[1].revents != 0) {
                drain_child_events();
                reap();
            }
            if (waiting[0].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(channel_, chunk.data(), chunk.size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (count <= 0) {
                end_and_leave();  // the shell is gone, or has asked for the end
            }
            inbox_.append(chunk.data(), static_cast<std::size_t>(count));
            for (;;) {
                auto message = take_message(inbox_);
                if (!message) {
                    end_and_leave();  // nothing the shell sends looks like this
                }
                if (!*message) {
                    break;
                }
                handle(**message);
            }
        }
    }

private:
    void handle(const Message& message) {
        switch (message.kind) {
            case MessageKind::spawn: {
                auto request = parse_spawn(message.fields);
                if (!request) {
                    send({MessageKind::spawn_failed, {decimal(EINVAL)}});
                    return;
                }
                auto holder = start(*request);
                if (holder) {
                    const pid_t pid = holder->pid;
                    roots_.emplace(pid, std::move(holder->report));
                    send({MessageKind::spawned,
                          {decimal(pid), std::string(isolation_name(isolation_))}});
                } else {
                    send({MessageKind::spawn_failed, {decimal(holder.error().error)}});
                }
                return;
            }
            case MessageKind::end_tree: {
                const auto root =
                    message.fields.empty() ? std::nullopt : proc::parse_pid(message.fields.front());
                bool ended = false;
                if (root) {
                    std::set<pid_t> spared;
                    for (const auto& [pid, report] : roots_) {
                        if (pid != *root) {
                            spared.insert(pid);
                        }
                    }
                    ended = end_tree(spared, Clock::now() + end_limit);
                }
                send({MessageKind::tree_ended,
                      {message.fields.empty() ? "" : message.fields.front(), ended ? "1" : "0"}});
                return;
            }
            default:
                return;  // answers are the keeper's own; a shell never sends one
        }
    }

    void send(const Message& message) const {
        // A shell that has gone cannot be told; its end of the channel tells the loop so.
        (void)send_message(channel_, message);
    }

    void drain_child_events() const {
        signalfd_siginfo info{};
        while (::read(child_events_, &info, sizeof info) == sizeof info) {
        }
    }

    // Collects every child that has ended; the shell hears of the ends of those it started.
    // Returns false once the keeper has no child at all.
    bool reap() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid == 0) {
                return true;
            }
            if (pid < 0) {
                return errno != ECHILD;
            }
            const auto root = roots_.find(pid);
            if (root == roots_.end()) {
                continue;
            }
            // The program's own end, as its holder saw it; the holder's when the holder
            // was killed before the program ended.
            bool signalled = WIFSIGNALED(status);
            int code = signalled ? WTERMSIG(status) : WEXITSTATUS(status);
            (void)::fcntl(root->second.get(), F_SETFL, O_NONBLOCK);
            while (const auto report = read_report(root->second.get())) {
                if (report->kind == HolderReport::exited ||
                    report->kind == HolderReport::signalled) {
                    signalled = report->kind == HolderReport::signalled;
                    code = report->code;
                }
            }
            roots_.erase(root);
            send({MessageKind::exited,
                  {decimal(pid), signalled ? "signalled" : "exited", decimal(code)}});
        }
    }

    // The keeper's own children: the processes it started and every orphan it adopted.
    // Unreaped, so their identifiers cannot have been given to anyone else.
    static std::vector<pid_t> children() {
        const std::string self = decimal(::getpid());
        const std::string listed =
            proc::read_proc_file("/proc/" + self + "/task/" + self + "/children");
        if (!listed.empty()) {
            return parse_children_list(listed);
        }
        // Kernels without that file: the same from every process's parent.
        std::vector<pid_t> found;
        const proc::UniqueDir processes = proc::open_dir("/proc");
        if (!processes) {
            return found;
        }
        while (const dirent* entry = ::readdir(processes.get())) {
            const auto pid = proc::parse_pid(entry->d_name);
            if (!pid) {
                continue;
            }
            const auto stat =
                proc::parse_proc_stat(proc::read_proc_file("/proc/" + decimal(*pid) + "/stat"));
            if (stat && stat->parent == ::getpid()) {
                found.push_back(*pid);
            }
        }
        return found;
    }

    // The children of every thread of `parent`: a child belongs to the thread that forked it.
    static std::vector<pid_t> children_of(pid_t parent) {
        std::vector<pid_t> found;
        const std::string folder = "/proc/" + decimal(parent) + "/task";
        const proc::UniqueDir threads = proc::open_dir(folder);
        if (!threads) {
            return found;
        }
        while (const dirent* entry = ::readdir(threads.get())) {
            if (proc::parse_pid(entry->d_name)) {
                const auto listed = parse_children_list(
                    proc::read_proc_file(folder + "/" + entry->d_name + "/children"));
                found.insert(found.end(), listed.begin(), listed.end());
            }
        }
        return found;
    }

    // Kills, generation after generation, what lies below a child that was just killed, so
    // that a deep tree ends in one round rather than in one round per generation. These are
    // not the keeper's children, so each is held by a pidfd while it is checked and signalled:
    // a pid that changed hands since it was listed is not signalled. One descriptor at a time,
    // whatever the size of the tree.
    static void kill_descendants_of(pid_t root) {
        std::vector<pid_t> parents{root};
        while (!parents.empty()) {
            const pid_t parent = parents.back();
            parents.pop_back();
            for (const pid_t pid : children_of(parent)) {
                const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
                if (!pidfd) {
                    continue;
                }
                const auto stat =
                    proc::parse_proc_stat(proc::read_proc_file("/proc/" + decimal(pid) + "/stat"));
                // Still alive after the read (signal 0), so the read described the process
                // the pidfd holds, and that one is the parent's child.
                if (!stat || stat->parent != parent ||
                    ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0U) != 0) {
                    continue;
                }
                (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0U);
                parents.push_back(pid);
            }
        }
    }

    // A process has ended once every one of its threads has. The first thread alone shows
    // as a zombie while others still run, and those others still hold its children: taking
    // that for the end would let the keeper leave before the children are handed to it.
    static bool has_ended(pid_t child) {
        const std::string folder = "/proc/" + decimal(child);
        const auto stat = proc::parse_proc_stat(proc::read_proc_file(folder + "/stat"));
        if (!stat) {
            return true;
        }
        if (stat->state != 'Z' && stat->state != 'X') {
            return false;
        }
        const proc::UniqueDir threads = proc::open_dir(folder + "/task");
        if (!threads) {
            return true;
        }
        while (const dirent* entry = ::readdir(threads.get())) {
            const auto thread = proc::parse_pid(entry->d_name);
            if (thread && *thread != child) {
                return false;
            }
        }
        return true;
    }

    // SIGKILLs every child but the `spared` started ones, round after round: the children of
    // a killed process become the keeper's own when it ends, and are killed in the next
    // round. A process killed this way never runs again, so nothing escapes, whatever the
    // tree does meanwhile (fork, setsid, stop or continue its members). Orphans cannot be
    // told apart by who started them, so all of them go. True once nothing of it is alive (a
    // killed process whose end only a tracer may collect counts as ended).
    bool end_tree(const std::set<pid_t>& spared, Clock::time_point give_up_at) {
        bool quiet_round_seen = false;
        for (;;) {
            reap();
            bool alive = false;
            for (const pid_t child : children()) {
                if (spared.contains(child)) {
                    continue;
                }
                if (has_ended(child)) {
                    continue;
                }
                alive = true;
                (void)::kill(child, SIGKILL);
                kill_descendants_of(child);
            }
            if (!alive) {
                // Children handed over by a process that ended during this round came after
                // the list was read; one more look, after every end was seen, finds them.
                if (std::exchange(quiet_round_seen, true)) {
                    return true;
                }
                continue;
            }
            quiet_round_seen = false;
            if (Clock::now() >= give_up_at) {
                return false;
            }
            pollfd waiting{child_events_, POLLIN, 0};
            if (::poll(&waiting, 1, reap_wait_ms) > 0) {
                drain_child_events();
            }
        }
    }

    [[noreturn]] void end_and_leave() {
        (void)end_tree({}, Clock::now() + end_limit);
        std::_Exit(0);
    }

    // The first kind of isolation that the system allows, tried in order and kept once one
    // has worked: a PID namespace alone needs privilege, a user namespace with it does not
    // where unprivileged user namespaces are on.
    std::expected<StartedHolder, HolderFailure> start(SpawnRequest& request) {
        for (;;) {
            auto holder = start_holder(request, isolation_, keeper_pidfd_.get());
            if (holder && isolation_ != Isolation::none) {
                tie_to_shell();
            }
            if (holder || isolation_ == Isolation::none || !holder.error().isolation_refused) {
                return holder;
            }
            isolation_ = isolation_ == Isolation::pid_namespace ? Isolation::user_and_pid_namespace
                                                                : Isolation::none;
        }
    }

    // With namespaces the kernel ends everything with the holders, so the keeper may die with
    // the shell: then even a keeper held stopped cannot keep the backend once the shell has
    // gone. (Without them its orderly end on the channel's close is what ends the tree.)
    void tie_to_shell() const {
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL, 0UL, 0UL, 0UL);
        if (::getppid() != shell_) {
            std::_Exit(0);  // the shell was gone before the signal was armed
        }
    }

    int channel_;
    int child_events_;
    pid_t shell_ = ::getppid();
    UniqueFd keeper_pidfd_{static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0U))};
    Isolation isolation_ = Isolation::pid_namespace;
    std::string inbox_;
    std::map<pid_t, UniqueFd> roots_;  // holders started and not yet reaped, with their reports
};

}  // namespace

std::string_view isolation_name(Isolation isolation) {
    switch (isolation) {
        case Isolation::pid_namespace:
            return "pid-namespace";
        case Isolation::user_and_pid_namespace:
            return "user-and-pid-namespace";
        case Isolation::none:
            return "subreaper";
    }
    return "subreaper";
}

std::vector<pid_t> parse_children_list(std::string_view text) {
    std::vector<pid_t> pids;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \n");
        if (const auto pid = proc::parse_pid(text.substr(0, end))) {
            pids.push_back(*pid);
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return pids;
}

void run(int channel) {
    // Whatever leaves a started process's tree is adopted here rather than by init.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
    (void)::prctl(PR_SET_NAME, "brevix-keeper", 0UL, 0UL, 0UL);
    // A terminal's Ctrl-C or hang-up and a SIGTERM to the process group are for the shell
    // (which ends the backend and then itself); the keeper ends when the shell is gone.
    for (const int ignored : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        (void)std::signal(ignored, SIG_IGN);
    }
    sigset_t child_signal{};
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    (void)::pthread_sigmask(SIG_BLOCK, &child_signal, nullptr);
    const int child_events = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (child_events < 0) {
        std::_Exit(1);  // the shell's spawns then fail, which it reports
    }
    Keeper(channel, child_events).serve();
}

}  // namespace brevix::platform::keeper
