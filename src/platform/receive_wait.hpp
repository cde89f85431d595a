#pragma once
// How long TcpSocket::receive may still wait, decided alike on every platform; each platform
// keeps its own poll call and error codes.

#include <algorithm>
#include <chrono>
#include <optional>

namespace brevix::platform {

// The moment a receive gives up: `timeout` after `now` (no time-out when it is
// milliseconds::max()), and never past the caller's `give_up_at`.
[[nodiscard]] inline std::chrono::steady_clock::time_point receive_deadline(
    std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point give_up_at,
    std::chrono::steady_clock::time_point now) {
    const bool timed = timeout != std::chrono::milliseconds::max();
    return timed ? std::min(give_up_at, now + timeout) : give_up_at;
}

// The next poll's wait in milliseconds before `deadline`: -1 (as long as it takes) when
// there is none, rounded up and at most a minute a wait, and nothing once it has passed.
[[nodiscard]] inline std::optional<int> poll_wait_ms(std::chrono::steady_clock::time_point deadline,
                                                     std::chrono::steady_clock::time_point now) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (left <= 0) {
        return std::nullopt;
    }
    return static_cast<int>(std::min<long long>(left, 60'000));
}

}  // namespace brevix::platform
