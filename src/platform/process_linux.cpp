// The shell's side of the keeper (keeper_linux.hpp): every child is started by the keeper,
// and its end and the end of its tree are learnt from it.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/keeper_linux.hpp"
#include "platform/keeper_protocol_linux.hpp"
#include "platform/listener_owner_linux.hpp"
#include "platform/process.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace brevix::platform {

struct ChildProcess::State {
    pid_t pid = 0;  // the holder's, as the keeper started it (see keeper_linux.hpp)
    // Readable once the holder has ended, which is when nothing of the tree is left; held
    // so that the shell can tell that on its own should the keeper be gone.
    UniqueFd holder;
    bool in_namespace = false;
};

namespace {

using Clock = std::chrono::steady_clock;
using keeper::Message;
using keeper::MessageKind;

// A keeper starts a program within milliseconds; one that has not answered by then is stuck.
constexpr auto spawn_answer_limit = std::chrono::seconds(30);

// Names set by set_variable_for_this_process: written while the process has one thread.
std::vector<std::string> own_variables;

bool is_own_variable(std::string_view entry) {
    return std::ranges::any_of(own_variables, [entry](const std::string& name) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
    });
}

// Read by signal handlers, so plain lock-free atomics, set once at start.
std::atomic<int> keeper_channel{-1};
std::atomic<pid_t> keeper_pid{0};
std::atomic<bool> keeper_collected{false};
// Set once the exit has begun to end everything: what still waits for a child from then on
// must not take the exit's doing for the child's own end, nor report it.
std::atomic<bool> ending_everything{false};
// When the bound of a stop that has not seen its tree end runs out, in milliseconds of the
// monotonic clock; 0 while no such stop is under way. The exit, or a signal's end, during or
// after such a stop waits only for what is left of it: the keeper that did not answer the
// stop (held stopped, say) would not answer them either.
std::atomic<long long> stop_gives_up_at_ms{0};

std::optional<long long> parse_number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// What the shell has heard from the keeper. Any thread may wait for news; one of the waiting
// threads at a time reads the channel, and every waiter looks again at what it read.
class KeeperLink {
public:
    explicit KeeperLink(int channel) : channel_(channel) {}

    Result<void> send(const Message& message) {
        const std::lock_guard lock(send_mutex_);
        if (const auto error = keeper::send_message(channel_, message)) {
            return fail("the process keeper cannot be reached: " + os_error_text(*error), *error);
        }
        return {};
    }

    // Waits until `done` holds or `deadline` passes; `done` runs under the link's lock.
    template <class Predicate>
    bool wait_until(Predicate done, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (done()) {
                return true;
            }
            const auto now = Clock::now();
            if (lost_ || now >= deadline) {
                return false;
            }
            if (reading_) {
                changed_.wait_until(lock, deadline);
                continue;
            }
            reading_ = true;
            lock.unlock();
            const auto [received, closed] = read_some(deadline - now);
            lock.lock();
            reading_ = false;
            inbox_ += received;
            take_messages();
            lost_ = lost_ || closed;
            changed_.notify_all();
        }
    }

    // Only under the lock, that is inside a predicate of wait_until.
    std::deque<Message> spawn_answers;
    std::map<pid_t, ExitStatus> exits;
    std::map<pid_t, bool> tree_ends;

    // Whether the keeper has gone (its channel closed or spoke nonsense).
    bool lost() {
        const std::lock_guard lock(mutex_);
        return lost_;
    }

    std::mutex spawn_mutex;  // one spawn request and its answer at a time

private:
    struct Received {
        std::string bytes;
        bool closed = false;
    };

    Received read_some(Clock::duration wait) const {
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        pollfd waiting{channel_, POLLIN, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::clamp<long long>(wait_ms, 0, INT_MAX)));
        if (ready <= 0) {
            return {};
        }
        std::string chunk(65536, '\0');
        const ssize_t count = ::recv(channel_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (count < 0) {
            return {{}, errno != EINTR && errno != EAGAIN};
        }
        chunk.resize(static_cast<std::size_t>(count));
        return {std::move(chunk), count == 0};
    }

    void take_messages() {
        for (;;) {
            auto message = keeper::take_message(inbox_);
            if (!message) {
                lost_ = true;
                return;
            }
            if (!*message) {
                return;
            }
            apply(std::move(**message));
        }
    }

    void apply(Message message) {
        const auto& fields = message.fields;
        switch (message.kind) {
            case MessageKind::spawned:
            case MessageKind::spawn_failed:
                spawn_answers.push_back(std::move(message));
                return;
            case MessageKind::exited:
                if (fields.size() == 3) {
                    const auto pid = parse_number(fields[0]);
                    const auto code = parse_number(fields[2]);
                    if (pid && code) {
                        exits[static_cast<pid_t>(*pid)] =
                            ExitStatus{fields[1] == "signalled" ? ExitStatus::Kind::signalled
                                                                : ExitStatus::Kind::exited,
                                       static_cast<int>(*code)};
                    }
                }
                return;
            case MessageKind::tree_ended:
                if (fields.size() == 2) {
                    if (const auto pid = parse_number(fields[0])) {
                        tree_ends[static_cast<pid_t>(*pid)] = fields[1] == "1";
                    }
                }
                return;
            default:
                return;
        }
    }

    int channel_;
    std::mutex send_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = false;
    bool lost_ = false;
    std::string inbox_;
};

// Never destroyed: threads may still use it while the process ends.
KeeperLink* keeper_link = nullptr;

std::unexpected<Error> no_keeper() {
    return fail("child processes cannot be started: the process keeper is not running");
}

timespec monotonic_now() {
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long long milliseconds_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1'000'000;
}

long long monotonic_ms() {
    const timespec now = monotonic_now();
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// `bound`, cut to what is left of a stop's bound while one is pending or has given up.
std::chrono::milliseconds within_stop_bound(std::chrono::milliseconds bound) {
    const long long stop_ends = stop_gives_up_at_ms.load();
    if (stop_ends == 0) {
        return bound;
    }
    const long long left = std::max(0LL, stop_ends - monotonic_ms());
    return std::min(bound, std::chrono::milliseconds(left));
}

}  // namespace

Result<void> start_process_containment() {
    if (keeper_pid.load() != 0) {
        return {};
    }
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int error = errno;
        return fail("creating the channel to the process keeper failed: " + os_error_text(error),
                    error);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return fail("starting the process keeper failed: " + os_error_text(error), error);
    }
    if (pid == 0) {
        // The keeper holds the standard streams, to hand them on, and its channel; nothing
        // else of the shell's, so that it keeps no pipe or file of the shell's parent open.
        const auto channel = static_cast<unsigned>(ends[1]);
        (void)::close_range(3, channel - 1, 0);
        (void)::close_range(channel + 1, ~0U, 0);
        keeper::run(ends[1]);
    }
    ::close(ends[1]);
    keeper_link = new KeeperLink(ends[0]);
    keeper_channel.store(ends[0]);
    keeper_pid.store(pid);
    return {};
}

bool end_contained_processes(std::chrono::milliseconds bound) noexcept {
    const pid_t keeper = keeper_pid.load();
    if (keeper == 0 || keeper_collected.load()) {
        return true;
    }
    const int saved_errno = errno;
    bound = within_stop_bound(bound);
    ending_everything.store(true);
    // The keeper reads the end of its channel as the order to end every process it keeps,
    // and leaves once they are gone.
    (void)::shutdown(keeper_channel.load(), SHUT_WR);
    const timespec started = monotonic_now();
    bool ended = false;
    for (;;) {
        int status = 0;
        const pid_t collected = ::waitpid(keeper, &status, WNOHANG);
        if (collected == keeper || (collected < 0 && errno == ECHILD)) {
            keeper_collected.store(true);
            ended = true;
            break;
        }
        if (milliseconds_between(started, monotonic_now()) >= bound.count()) {
            break;
        }
        const timespec pause{0, 1'000'000};
        (void)::nanosleep(&pause, nullptr);
    }
    if (!ended) {
        report_leftovers();
    }
    errno = saved_errno;
    return ended;
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
// A child still running goes on running; the keeper collects it when it ends, and ends it
// with the rest when the shell goes.
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::id() const {
    return state_ ? static_cast<std::uint32_t>(state_->pid) : 0;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!state_ || keeper_link == nullptr) {
        return fail("there is no process to wait for", ECHILD);
    }
    const pid_t pid = state_->pid;
    std::optional<ExitStatus> status;
    (void)keeper_link->wait_until(
        [&] {
            const auto found = keeper_link->exits.find(pid);
            if (found != keeper_link->exits.end()) {
                status = found->second;
            }
            return status.has_value() || ending_everything.load();
        },
        Clock::now() + timeout);
    if (ending_everything.load()) {
        // The process is on its way out; the child ends with it.
        return std::nullopt;
    }
    if (!status && keeper_link->lost()) {
        return fail("the process keeper ended unexpectedly", ECHILD);
    }
    return status;
}

Result<void> set_variable_for_this_process(const std::string& name, const std::string& value) {
    // Taken out of the children's environment, a value of the user's own would be lost.
    if (std::getenv(name.c_str()) != nullptr) {
        return fail(name + " is set already");
    }
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the process has one thread yet
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    own_variables.push_back(name);
    return {};
}

Result<ChildProcess> spawn_process(const ProcessLaunch& launch) {
    if (keeper_link == nullptr) {
        return no_keeper();
    }
    // The child changes its directory before it runs the program, so a relative program
    // would otherwise be looked up from the wrong place.
    std::error_code path_error;
    const std::filesystem::path program = std::filesystem::absolute(launch.program, path_error);
    if (path_error) {
        return fail(os_error_text(path_error.value()), path_error.value());
    }
    Message request{MessageKind::spawn,
                    {program.string(), launch.working_directory.string(),
                     std::to_string(launch.arguments.size())}};
    request.fields.insert(request.fields.end(), launch.arguments.begin(), launch.arguments.end());
    // The environment as it is now, not as it was when the keeper was forked; less what this
    // process set for itself alone.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_own_variable(*entry)) {
            request.fields.emplace_back(*entry);
        }
    }

    const std::lock_guard one_at_a_time(keeper_link->spawn_mutex);
    if (auto sent = keeper_link->send(request); !sent) {
        return std::unexpected(sent.error());
    }
    std::optional<Message> answer;
    (void)keeper_link->wait_until(
        [&] {
            if (!keeper_link->spawn_answers.empty()) {
                answer = std::move(keeper_link->spawn_answers.front());
                keeper_link->spawn_answers.pop_front();
            }
            return answer.has_value();
        },
        Clock::now() + spawn_answer_limit);
    if (!answer || answer->fields.empty()) {
        return fail("the process keeper did not answer");
    }
    const auto number = parse_number(answer->fields.front());
    if (!number || *number <= 0 || *number > INT_MAX) {
        return fail("the process keeper gave a malformed answer");
    }
    if (answer->kind == MessageKind::spawn_failed) {
        const int error = static_cast<int>(*number);
        return fail(os_error_text(error), error);
    }
    const auto pid = static_cast<pid_t>(*number);
    const bool in_namespace = answer->fields.size() > 1 &&
                              answer->fields[1] != keeper::isolation_name(keeper::Isolation::none);
    if (!in_namespace) {
        // Without a namespace, what the program leaves behind comes here should the keeper
        // end alone, rather than to init, so that the shell can end it.
        (void)::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
    }
    return ChildProcess(std::make_unique<ChildProcess::State>(ChildProcess::State{
        pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))), in_namespace}));
}

namespace {

bool has_exited(int pidfd, int wait_ms) {
    pollfd waiting{pidfd, POLLIN, 0};
    return pidfd < 0 || ::poll(&waiting, 1, wait_ms) > 0;
}

// The shell's own children that carry the mark of a tree started without a namespace: what
// the keeper held, handed to the shell (a child subreaper) when the keeper ended alone.
std::vector<pid_t> adopted_tree_processes() {
    std::vector<pid_t> found;
    const std::string marker = std::to_string(keeper::adopted_tree_timer_slack_ns) + "\n";
    for (const pid_t pid : proc::children_of(::getpid())) {
        if (proc::read_proc_file("/proc/" + std::to_string(pid) + "/timerslack_ns") == marker) {
            found.push_back(pid);
        }
    }
    return found;
}

// The keeper has gone. In a namespace the kernel has ended the tree with its holder; without
// one, the program's first process died with the holder and the rest came to the shell, which
// kills them, round after round as their own children come to it in turn.
bool end_tree_without_keeper(ChildProcess::State& state, std::chrono::milliseconds bound) {
    const auto give_up_at = Clock::now() + bound;
    bool quiet_round_seen = false;
    for (;;) {
        bool alive = false;
        if (!state.in_namespace) {
            for (const pid_t pid : adopted_tree_processes()) {
                const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
                if (!pidfd || has_exited(pidfd.get(), 0)) {
                    (void)::waitpid(pid, nullptr, WNOHANG);
                    continue;
                }
                alive = true;
                (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0U);
            }
        }
        // Children handed over by a process that ended during a round came after its list
        // was read; one more look, after every end was seen, finds them.
        if (!alive && has_exited(state.holder.get(), 0) && std::exchange(quiet_round_seen, true)) {
            return true;
        }
        if (alive) {
            quiet_round_seen = false;
        }
        if (Clock::now() >= give_up_at) {
            return false;
        }
        (void)has_exited(state.holder.get(), 5);
    }
}

}  // namespace

namespace {

bool end_tree_through_keeper(ChildProcess& child, pid_t pid, std::chrono::milliseconds bound) {
    // Even when the child has ended by itself, what it left behind is ended here.
    if (keeper_link->lost() ||
        !keeper_link->send(Message{MessageKind::end_tree, {std::to_string(pid)}})) {
        return end_tree_without_keeper(*child.state(), bound);
    }
    bool complete = false;
    const bool answered = keeper_link->wait_until(
        [&] {
            const auto found = keeper_link->tree_ends.find(pid);
            if (found == keeper_link->tree_ends.end()) {
                return false;
            }
            complete = found->second;
            keeper_link->tree_ends.erase(found);
            return true;
        },
        Clock::now() + bound);
    return answered && complete;
}

}  // namespace

bool end_process_tree(ChildProcess& child, std::chrono::milliseconds bound) {
    // Once the exit is ending everything, that includes this tree.
    if (child.id() == 0 || keeper_link == nullptr || ending_everything.load()) {
        return true;
    }
    const auto pid = static_cast<pid_t>(child.id());
    long long no_stop = 0;
    (void)stop_gives_up_at_ms.compare_exchange_strong(no_stop, monotonic_ms() + bound.count());
    const bool ended = end_tree_through_keeper(child, pid, bound);
    if (ended) {
        stop_gives_up_at_ms.store(0);
    }
    return ended;
}

Result<bool> owns_loopback_listener(const ChildProcess& child, std::uint16_t port) {
    if (child.id() == 0) {
        return false;
    }
    return proc::loopback_listener_owned_by_descendants(port, keeper_pid.load());
}

std::string executable_file_name(std::string_view base) {
    return std::string(base);
}

// An exit status on Linux is 0 to 255: never a code with a text of the system's.
std::string system_status_text(int /*code*/) {
    return {};
}

}  // namespace brevix::platform
