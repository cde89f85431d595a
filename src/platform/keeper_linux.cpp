#include "platform/keeper_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
#include <cstdlib>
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

using SpawnFileActions = PosixObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;
using SpawnAttributes =
    PosixObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

std::string decimal(long long value) {
    return std::to_string(value);
}

// The child starts with no blocked signal and every disposition at its default: the keeper
// ignores the terminal's signals and blocks SIGCHLD, and the shell ignores SIGPIPE; none of
// that may reach the backend, which could then not be stopped or would misbehave.
int prepare_clean_signals(SpawnAttributes& attributes) {
    sigset_t none{};
    sigset_t all{};
    sigemptyset(&none);
    sigfillset(&all);
    if (const int error = ::posix_spawnattr_setsigmask(attributes.get(), &none); error != 0) {
        return error;
    }
    if (const int error = ::posix_spawnattr_setsigdefault(attributes.get(), &all); error != 0) {
        return error;
    }
    return ::posix_spawnattr_setflags(attributes.get(),
                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

// The pid, or an error that carries the error number.
Result<pid_t> spawn(SpawnRequest& request) {
    SpawnFileActions actions;
    if (actions.init_error() != 0) {
        return fail("", actions.init_error());
    }
    if (!request.working_directory.empty()) {
        if (const int error = ::posix_spawn_file_actions_addchdir_np(
                actions.get(), request.working_directory.c_str());
            error != 0) {
            return fail("", error);
        }
    }
    // The channel to the shell, and whatever else the keeper holds, stays behind.
    if (const int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
        error != 0) {
        return fail("", error);
    }
    SpawnAttributes attributes;
    if (attributes.init_error() != 0) {
        return fail("", attributes.init_error());
    }
    if (const int error = prepare_clean_signals(attributes); error != 0) {
        return fail("", error);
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

    pid_t pid = 0;
    // glibc reports a failing exec (missing file, no permission, not a program) here.
    if (const int error = ::posix_spawn(&pid, request.program.c_str(), actions.get(),
                                        attributes.get(), argv.data(), envp.data());
        error != 0) {
        return fail("", error);
    }
    return pid;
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
                const auto pid = spawn(*request);
                if (pid) {
                    roots_.insert(*pid);
                    send({MessageKind::spawned, {decimal(*pid)}});
                } else {
                    send({MessageKind::spawn_failed, {decimal(pid.error().code)}});
                }
                return;
            }
            case MessageKind::end_tree: {
                const auto root =
                    message.fields.empty() ? std::nullopt : proc::parse_pid(message.fields.front());
                bool ended = false;
                if (root) {
                    std::set<pid_t> spared = roots_;
                    spared.erase(*root);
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
            if (roots_.erase(pid) != 0) {
                const bool signalled = WIFSIGNALED(status);
                send({MessageKind::exited,
                      {decimal(pid), signalled ? "signalled" : "exited",
                       decimal(signalled ? WTERMSIG(status) : WEXITSTATUS(status))}});
            }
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

    int channel_;
    int child_events_;
    std::string inbox_;
    std::set<pid_t> roots_;  // started and not yet reaped
};

}  // namespace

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
