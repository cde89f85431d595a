#include "platform/process_tree_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace brevix::platform::proc {

namespace {

using Clock = std::chrono::steady_clock;

// A process still there this long after SIGKILL is stuck in the kernel; the caller is not
// held up for it any longer.
constexpr auto end_limit = std::chrono::seconds(5);
// A process that has not stopped this long after SIGSTOP is not going to on its own (it may
// be traced); the walk goes on without waiting for it.
constexpr auto settle_limit = std::chrono::seconds(2);
// The walk ends by itself once every member has stopped. Only a member that never stops and
// keeps forking could keep it going; after this long the tree is ended as found so far.
constexpr auto discovery_limit = std::chrono::seconds(10);
// A thread in uninterruptible sleep this long is not in the middle of a fork (which takes
// microseconds) but waiting for something, typically for its vfork child, which is frozen.
// It handles the pending SIGSTOP before it runs any code of its own again.
constexpr auto uninterruptible_grace = std::chrono::milliseconds(20);
constexpr auto settle_poll_interval = std::chrono::milliseconds(1);


struct DirCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

UniqueFd open_pidfd(pid_t pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
}

// Signal 0 only asks whether the process still exists (a zombie does); once it has been
// reaped its identifier may belong to another process.
bool signal_through(const UniqueFd& pidfd, int signal) {
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0U) == 0;
}

std::optional<pid_t> pid_from_name(std::string_view name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end != name.data() + name.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<ProcStat> read_proc_stat(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return std::nullopt;
    }
    // A stat line is a few hundred bytes; the command name is at most 64.
    std::array<char, 2048> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t count = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    return parse_proc_stat(std::string_view(buffer.data(), filled));
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    return read_proc_stat("/proc/" + std::to_string(pid) + "/stat");
}

enum class ThreadsState { frozen, waiting_uninterruptibly, running };

// How far the threads of `pid` are from stopped: all stopped or dead, some only held in
// uninterruptible sleep, or some still running.
ThreadsState threads_state(pid_t pid) {
    const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
    const UniqueDir tasks(::opendir(task_dir.c_str()));
    if (!tasks) {
        return ThreadsState::frozen;  // gone
    }
    ThreadsState result = ThreadsState::frozen;
    while (const dirent* entry = ::readdir(tasks.get())) {
        if (!pid_from_name(entry->d_name)) {
            continue;
        }
        const auto stat = read_proc_stat(task_dir + "/" + entry->d_name + "/stat");
        if (!stat) {
            continue;  // the thread has just ended
        }
        switch (stat->state) {
            case 'T':
            case 't':
            case 'Z':
            case 'X':
            case 'x':
                break;
            case 'D':
                result = ThreadsState::waiting_uninterruptibly;
                break;
            default:
                return ThreadsState::running;
        }
    }
    return result;
}

// The members are the root and the descendants found so far, each held by a pidfd so that
// it is signalled as the process it was found to be, never as whatever later gets its
// identifier. Every member has been sent SIGSTOP; a stopped process cannot fork, so once all
// have stopped and a pass over /proc finds no new child of any member, the tree is complete.
class FrozenTree {
public:
    bool freeze_root(pid_t root) {
        UniqueFd pidfd = open_pidfd(root);
        if (!pidfd || !signal_through(pidfd, SIGSTOP)) {
            return false;
        }
        members_.push_back(Member{root, std::move(pidfd)});
        return true;
    }

    // One pass over /proc: freezes and adds every process whose parent is a live member.
    // Gives whether any was added.
    bool adopt_new_descendants() {
        const UniqueDir processes(::opendir("/proc"));
        if (!processes) {
            return false;
        }
        bool adopted = false;
        while (const dirent* entry = ::readdir(processes.get())) {
            const auto pid = pid_from_name(entry->d_name);
            if (!pid || live_member_index(*pid)) {
                continue;
            }
            const auto seen = read_proc_stat(*pid);
            if (!seen) {
                continue;
            }
            if (const auto parent = live_member_index(seen->parent)) {
                adopted = adopt(*pid, *seen, *parent) || adopted;
            }
        }
        return adopted;
    }

    // Waits until every member has stopped, or is only held in the kernel where it cannot
    // fork, or `deadline` has passed.
    void wait_until_settled(Clock::time_point deadline) const {
        std::optional<Clock::time_point> only_waiting_since;
        while (Clock::now() < deadline) {
            ThreadsState tree_state = ThreadsState::frozen;
            for (const Member& member : members_) {
                if (!signal_through(member.pidfd, 0)) {
                    continue;
                }
                const ThreadsState state = threads_state(member.pid);
                if (state == ThreadsState::running) {
                    tree_state = state;
                    break;
                }
                if (state == ThreadsState::waiting_uninterruptibly) {
                    tree_state = state;
                }
            }
            if (tree_state == ThreadsState::frozen) {
                return;
            }
            if (tree_state == ThreadsState::running) {
                only_waiting_since.reset();
            } else if (!only_waiting_since) {
                only_waiting_since = Clock::now();
            } else if (Clock::now() - *only_waiting_since >= uninterruptible_grace) {
                return;
            }
            std::this_thread::sleep_for(settle_poll_interval);
        }
    }

    void kill_all() const {
        for (const Member& member : members_) {
            (void)signal_through(member.pidfd, SIGKILL);
        }
    }

    // A pidfd turns readable once its process has ended, whether or not anyone reaps it.
    void wait_until_all_ended(Clock::time_point deadline) const {
        std::vector<pollfd> running;
        running.reserve(members_.size());
        for (const Member& member : members_) {
            running.push_back(pollfd{.fd = member.pidfd.get(), .events = POLLIN, .revents = 0});
        }
        while (!running.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return;
            }
            const int ready = ::poll(running.data(), running.size(), static_cast<int>(left));
            if (ready < 0 && errno != EINTR) {
                return;
            }
            std::erase_if(running, [](const pollfd& waiting) { return waiting.revents != 0; });
        }
    }

private:
    struct Member {
        pid_t pid;
        UniqueFd pidfd;
    };

    // A member whose process has been reaped no longer owns its identifier; a process that
    // has it now is judged afresh.
    std::optional<std::size_t> live_member_index(pid_t pid) const {
        for (std::size_t index = 0; index < members_.size(); ++index) {
            if (members_[index].pid == pid && signal_through(members_[index].pidfd, 0)) {
                return index;
            }
        }
        return std::nullopt;
    }

    bool adopt(pid_t pid, const ProcStat& seen, std::size_t parent_index) {
        UniqueFd pidfd = open_pidfd(pid);
        if (!pidfd) {
            return false;
        }
        // The identifier may have changed hands between reading /proc and opening the
        // pidfd. Read again: if the process behind the pidfd still exists after this read
        // (checked by the SIGSTOP below succeeding), the read described it, so it really
        // is the same process and a child of the member.
        const auto confirmed = read_proc_stat(pid);
        if (!confirmed || confirmed->parent != seen.parent ||
            confirmed->start_time != seen.start_time) {
            return false;
        }
        // Likewise the parent's identifier named the member at that read only if the member
        // has not been reaped since.
        if (!signal_through(members_[parent_index].pidfd, 0)) {
            return false;
        }
        if (!signal_through(pidfd, SIGSTOP)) {
            return false;
        }
        members_.push_back(Member{pid, std::move(pidfd)});
        return true;
    }

    std::vector<Member> members_;
};

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    const auto name_end = text.rfind(')');
    if (name_end == std::string_view::npos || text.find('(') > name_end) {
        return std::nullopt;
    }
    // Fields 3 and on, separated by single blanks.
    std::string_view rest = text.substr(name_end + 1);
    constexpr std::size_t state_field = 3;
    constexpr std::size_t parent_field = 4;
    constexpr std::size_t start_time_field = 22;

    ProcStat stat;
    std::size_t field = state_field;
    for (; field <= start_time_field; ++field) {
        if (rest.empty() || rest.front() != ' ') {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        const auto end = rest.find_first_of(" \n");
        const std::string_view value = rest.substr(0, end);
        rest.remove_prefix(value.size());
        if (value.empty()) {
            return std::nullopt;
        }
        if (field == state_field) {
            if (value.size() != 1) {
                return std::nullopt;
            }
            stat.state = value.front();
        } else if (field == parent_field || field == start_time_field) {
            std::uint64_t number = 0;
            const auto [parsed_end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || parsed_end != value.data() + value.size()) {
                return std::nullopt;
            }
            if (field == parent_field) {
                if (number > static_cast<std::uint64_t>(INT_MAX)) {
                    return std::nullopt;
                }
                stat.parent = static_cast<pid_t>(number);
            } else {
                stat.start_time = number;
            }
        }
    }
    return stat;
}

void end_tree_of(pid_t root) {
    FrozenTree tree;
    if (!tree.freeze_root(root)) {
        // Without pidfds (kernels before 5.3) no descendant can be signalled without the risk
        // of hitting a reused identifier; the root's own is still reserved by the caller.
        (void)::kill(root, SIGKILL);
        return;
    }
    const auto give_up = Clock::now() + discovery_limit;
    do {
        while (tree.adopt_new_descendants() && Clock::now() < give_up) {
        }
        tree.wait_until_settled(std::min(Clock::now() + settle_limit, give_up));
        // A member that was still running before it stopped may have forked once more.
    } while (tree.adopt_new_descendants() && Clock::now() < give_up);
    tree.kill_all();
    // So that the caller finds the whole tree gone when this returns, not only the root.
    tree.wait_until_all_ended(Clock::now() + end_limit);
}

}  // namespace brevix::platform::proc
