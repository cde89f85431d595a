/*
 * Makes a write to a pipe without a reader fail with an error, and lets the termination signals
 * end the contained processes before the shell itself. Installing stores the bound and then
 * registers one handler for those signals. The handler ends the processes within that bound,
 * restores the default action and raises the same signal again, so the process dies by it.
 */
#include "platform/signals.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/error_text.hpp"
#include "platform/process.hpp"

namespace brevix::platform {

namespace {

constexpr int termination_signals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<long long> termination_bound_ms{0};

// Only async-signal-safe calls from here on: it may interrupt any thread anywhere.
void end_children_then_terminate(int signal_number) {
    (void)end_contained_processes(std::chrono::milliseconds(termination_bound_ms.load()));
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, nullptr);
    // The signal being handled is blocked while its handler runs, so without this the raise below
    // would stay pending until the handler returned.
    sigset_t just_this{};
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    (void)::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    (void)::raise(signal_number);
}

}  // namespace

void ignore_broken_pipes() {
    (void)std::signal(SIGPIPE, SIG_IGN);
}

Result<void> end_children_before_termination(std::chrono::milliseconds bound) {
    // Stored before the first handler is installed: a signal may arrive right after that, and
    // would find a bound of zero.
    termination_bound_ms.store(bound.count());
    struct sigaction action {};
    action.sa_handler = end_children_then_terminate;
    sigemptyset(&action.sa_mask);
    // One ending at a time: a second signal waits until the first has ended the process.
    for (const int blocked : termination_signals) {
        sigaddset(&action.sa_mask, blocked);
    }
    for (const int handled : termination_signals) {
        if (::sigaction(handled, &action, nullptr) != 0) {
            const int error = errno;
            return fail("installing the handler of signal " + std::to_string(handled) +
                            " failed: " + os_error_text(error),
                        error);
        }
    }
    return {};
}

}  // namespace brevix::platform
