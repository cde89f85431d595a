/*
 * Forks sleepers that leave or outlast the caller's process tree, in the shape the mode asks for.
 * start_escapees picks it: a grandchild in its own session, a line of parents that exit in turn,
 * or groups under leaders, with or without a daemon that keeps signalling them. The new processes
 * end in a sleep or an endless loop and never return into the caller's code. The caller waits just
 * for children that exit straight away.
 */
#include "escapees.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace demo {

namespace {

constexpr unsigned sleep_seconds = 600;

[[noreturn]] void sleep_then_exit() {
    ::prctl(PR_SET_NAME, "velmar-escapee");
    // sleep() returns early on a signal that is handled; none is, so it runs its course.
    for (unsigned left = sleep_seconds; left > 0;) {
        left = ::sleep(left);
    }
    std::_Exit(0);
}

// Runs `body` in a grandchild in a session of its own, whose parent has already exited.
template <class Body>
void as_daemon(Body body) {
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::setsid();
            body();
        }
        // _Exit skips exit handlers and stream flushing, so output buffered before the fork is not
        // written a second time by the copy.
        std::_Exit(0);
    }
    // Only the middle process is ours to collect; the daemon is nobody's child now.
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// With generations_left 2, this process forks one with 1 and exits, that one forks one with 0 and
// exits, and the last sleeps: three generations.
[[noreturn]] void chain(int generations_left) {
    if (generations_left > 0 && ::fork() == 0) {
        chain(generations_left - 1);
    }
    if (generations_left > 0) {
        std::_Exit(0);
    }
    sleep_then_exit();
}

std::vector<pid_t> storm(int count) {
    std::vector<pid_t> leaders;
    for (int placed = 0; placed < count; placed += storm_group) {
        // The leader counts towards its group: 25 sleepers make a leader with 19 children, then a
        // leader with 4.
        const int in_group = std::min(storm_group, count - placed);
        const pid_t leader = ::fork();
        if (leader == 0) {
            for (int member = 1; member < in_group; ++member) {
                if (::fork() == 0) {
                    sleep_then_exit();
                }
            }
            sleep_then_exit();
        }
        if (leader > 0) {
            leaders.push_back(leader);
        }
    }
    return leaders;
}

[[noreturn]] void keep_continuing(const std::vector<pid_t>& leaders) {
    ::prctl(PR_SET_NAME, "velmar-escapee");
    for (;;) {
        for (const pid_t leader : leaders) {
            (void)::kill(leader, SIGCONT);
            // Each leader's members: its children.
            const std::string path =
                "/proc/" + std::to_string(leader) + "/task/" + std::to_string(leader) + "/children";
            if (FILE* listed = std::fopen(path.c_str(), "r")) {
                int member = 0;
                while (std::fscanf(listed, "%d", &member) == 1) {
                    (void)::kill(member, SIGCONT);
                }
                std::fclose(listed);
            }
        }
    }
}

}  // namespace

bool start_escapees(const EscapeMode& mode) {
    switch (mode.kind) {
        case EscapeMode::Kind::daemon:
            as_daemon([] { sleep_then_exit(); });
            return true;
        case EscapeMode::Kind::chain:
            if (const pid_t first = ::fork(); first == 0) {
                chain(mode.count - 1);
            } else if (first > 0) {
                while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            return true;
        case EscapeMode::Kind::storm:
            (void)storm(mode.count);
            return true;
        case EscapeMode::Kind::sigcont_storm: {
            const auto leaders = storm(mode.count);
            // Capturing by reference holds after this function returns, because fork gave the
            // daemon its own copy of the stack and the vector.
            as_daemon([&leaders] { keep_continuing(leaders); });
            return true;
        }
    }
    return false;
}

}  // namespace demo
