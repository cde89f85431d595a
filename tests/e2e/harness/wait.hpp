#pragma once
// Polling with a deadline. End-to-end tests wait for things a real program does in its own
// time (a window maps, a page paints, a process ends); the deadlines are generous, only there
// so that a broken build fails instead of hanging.

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

namespace brevix::e2e {

using namespace std::chrono_literals;

inline constexpr auto default_poll_interval = 50ms;

// Calls `probe` until it gives something truthy (true, or an engaged optional) or `timeout`
// has passed; gives the last result. `probe` runs at least once.
template <class Probe>
auto poll_until(std::chrono::milliseconds timeout, Probe&& probe,
                std::chrono::milliseconds interval = default_poll_interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto result = probe();
        if (static_cast<bool>(result) || std::chrono::steady_clock::now() >= deadline) {
            return result;
        }
        std::this_thread::sleep_for(interval);
    }
}

// Seconds since `start`, for timing notes in test output.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace brevix::e2e
