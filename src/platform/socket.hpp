#pragma once
// IPv4 loopback TCP, just what the shell needs. Every socket is closed when its owner goes
// away and is never inherited by child processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/result.hpp"
#include "platform/unique_handle.hpp"

namespace brevix::platform {

// A socket handle widened to one type for both platforms: an int descriptor on POSIX, a
// SOCKET on Windows, whose INVALID_SOCKET (all bits set) is -1 here as well.
struct SocketTraits {
    using handle_type = std::intptr_t;
    static constexpr handle_type invalid() noexcept { return -1; }
    static void release(handle_type socket) noexcept;  // per platform
};
class TcpSocket;

// Listening socket on 127.0.0.1:`port` (0: the system picks one) with `backlog`.
Result<TcpSocket> listen_loopback(std::uint16_t port, int backlog);

// Connects to 127.0.0.1:`port`, giving up after `timeout`.
Result<TcpSocket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(std::intptr_t native) : socket_(native) {}

    // The local port, in host byte order.
    [[nodiscard]] Result<std::uint16_t> local_port() const;
    // SO_RCVTIMEO: a later receive that waits longer fails. A zero time-out gives up almost
    // at once; it does not mean "wait forever" as it would to the system.
    Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
    // Sends all of `bytes`, again after partial sends; fails on an error or a zero-byte send.
    Result<void> send_all(std::span<const std::byte> bytes);
    // Receives into `buffer`: the count, 0 at the peer's orderly close, or an error. Waits
    // at most the receive time-out, and never past `give_up_at`; a wait interrupted by a
    // signal goes on for the time that is left, not for a fresh time-out. Running out of
    // time is an error like any other.
    Result<std::size_t> receive(std::span<std::byte> buffer,
                                std::chrono::steady_clock::time_point give_up_at =
                                    std::chrono::steady_clock::time_point::max());

    [[nodiscard]] std::intptr_t native() const { return socket_.get(); }

private:
    UniqueHandle<SocketTraits> socket_;
    std::chrono::milliseconds receive_timeout_ = std::chrono::milliseconds::max();
};

}  // namespace brevix::platform
