// The keeper's loop: what the shell asks on the channel, the ends of the holders it started,
// and the ending of whatever it holds. The holders' own code is in holder_linux.cpp, what it
// reads of the processes in process_tree_linux.cpp.

#include "platform/keeper_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/holder_linux.hpp"
#include "platform/keeper_protocol_linux.hpp"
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
            for (const pid_t pid : proc::children_of(parent)) {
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
            // The keeper's own children: the processes it started and every orphan it
            // adopted. Unreaped, so their identifiers cannot have been given to anyone else.
            for (const pid_t child : proc::own_children()) {
                if (spared.contains(child)) {
                    continue;
                }
                if (proc::has_ended(child)) {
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
