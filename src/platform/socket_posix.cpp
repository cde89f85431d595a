/*
 * Implements loopback TCP over POSIX sockets, with each wait for a connection or for data measured
 * against a fixed deadline. Connecting starts in non-blocking mode, polls until the attempt is
 * decided, and then makes the socket blocking again for its user. Receiving polls first and reads
 * only once something is ready, while sending blocks and repeats until all bytes are taken. System
 * failures come back as an error carrying the errno value, and a TcpSocket owns its descriptor
 * from creation, so an early return closes it.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/error_text.hpp"
#include "platform/receive_wait.hpp"

namespace brevix::platform {

void SocketTraits::release(handle_type socket) noexcept {
    ::close(static_cast<int>(socket));
}

namespace {

using Clock = std::chrono::steady_clock;

int descriptor_of(const TcpSocket& socket) {
    return static_cast<int>(socket.native());
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string loopback_name(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::unexpected<Error> fail_with_errno(const std::string& what) {
    const int error = errno;
    return fail(what + ": " + os_error_text(error), error);
}

// Waits for a non-blocking connect to finish; gives the connect's own error code, or
// ETIMEDOUT when `timeout` passes first.
int finish_connect(int descriptor, std::chrono::milliseconds timeout) {
    // Fixed once, so neither interruptions nor repeated polls lengthen the whole wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up, so that a remaining 0.4 ms is still waited for as 1 ms instead of counting
        // as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return ETIMEDOUT;
        }
        pollfd waiting{.fd = descriptor, .events = POLLOUT, .revents = 0};
        // The cap keeps the value within int: a time-out of 150,000 ms is waited out as polls of
        // about 60,000, 60,000 and 30,000 ms.
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        if (ready > 0) {
            // Writability only says that the attempt is over, not that it succeeded; SO_ERROR
            // holds the outcome, 0 for a connection or a code such as ECONNREFUSED.
            int connect_error = 0;
            socklen_t length = sizeof connect_error;
            if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &connect_error, &length) != 0) {
                return errno;
            }
            return connect_error;
        }
    }
}

}  // namespace

Result<TcpSocket> listen_loopback(std::uint16_t port, int backlog) {
    // SOCK_CLOEXEC is set at creation, which leaves no moment in which a child started on another
    // thread could inherit the descriptor.
    TcpSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.native() < 0) {
        return fail_with_errno("creating a TCP socket failed");
    }
    const sockaddr_in address = loopback_address(port);
    if (::bind(descriptor_of(listener), reinterpret_cast<const sockaddr*>(&address),
               sizeof address) != 0) {
        return fail_with_errno("binding " + loopback_name(port) + " failed");
    }
    if (::listen(descriptor_of(listener), backlog) != 0) {
        return fail_with_errno("listening on " + loopback_name(port) + " failed");
    }
    return listener;
}

Result<TcpSocket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    // Non-blocking from the start, so that connect returns at once and finish_connect can keep to
    // the time-out.
    TcpSocket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.native() < 0) {
        return fail_with_errno("creating a TCP socket failed");
    }
    const int descriptor = descriptor_of(connection);
    const sockaddr_in address = loopback_address(port);
    int connect_error = 0;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connect_error = errno;
        // An interrupted non-blocking connect goes on in the background, like one in progress.
        if (connect_error == EINPROGRESS || connect_error == EINTR) {
            connect_error = finish_connect(descriptor, timeout);
        }
    }
    if (connect_error != 0) {
        return fail(
            "connecting to " + loopback_name(port) + " failed: " + os_error_text(connect_error),
            connect_error);
    }
    // Callers expect blocking sends and receives, bounded by the receive time-out only.
    const int flags = ::fcntl(descriptor, F_GETFL);
    // Clears O_NONBLOCK alone; the other status flags are written back as they were read.
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail_with_errno("making the socket blocking failed");
    }
    return connection;
}

// After listening on port 0, this is how to learn which port the system picked.
Result<std::uint16_t> TcpSocket::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor_of(*this), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    if (address.sin_family != AF_INET) {
        return fail("the socket is not an IPv4 socket");
    }
    return ntohs(address.sin_port);
}

Result<void> TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    // The system reads a zero timeval as "no time-out at all"; one microsecond is the
    // closest it gets to "do not wait".
    const auto micros =
        std::max<std::chrono::microseconds::rep>(std::chrono::microseconds(timeout).count(), 1);
    // Split into whole seconds and the rest: 2,500 ms is 2,500,000 microseconds, giving 2 and
    // 500,000.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(micros / 1'000'000);
    limit.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    if (::setsockopt(descriptor_of(*this), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        const int error = errno;
        return fail(os_error_text(error), error);
    }
    // Kept only once the system has accepted the value; receive() computes its deadline from this
    // field, as its own recv call never waits.
    receive_timeout_ = timeout;
    return {};
}

// Empty input succeeds without a call to the system. After an error, part of the bytes may already
// have been sent.
Result<void> TcpSocket::send_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error to report, not a SIGPIPE that
        // ends the whole shell.
        const ssize_t sent = ::send(descriptor_of(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            return fail(os_error_text(error), error);
        }
        if (sent == 0) {
            return fail("the connection accepted no bytes");
        }
        // Drops what was taken: if 4 of 10 bytes went out, the next send starts at the fifth with
        // 6 left.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<std::size_t> TcpSocket::receive(std::span<std::byte> buffer, Clock::time_point give_up_at) {
    // The wait is made here rather than inside recv: the system restarts an interrupted recv
    // with its whole time-out again, so signals arriving often enough would hold it forever.
    const auto deadline = receive_deadline(receive_timeout_, give_up_at, Clock::now());
    for (;;) {
        // Worked out anew each round from the same deadline, so time spent in earlier polls
        // counts.
        const std::optional<int> wait_ms = poll_wait_ms(deadline, Clock::now());
        if (!wait_ms) {
            return fail(os_error_text(EAGAIN), EAGAIN);
        }
        pollfd waiting{.fd = descriptor_of(*this), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&waiting, 1, *wait_ms);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            return fail(os_error_text(error), error);
        }
        // Interrupted, or this poll's wait ran out; the next round decides whether any time is
        // left.
        if (ready <= 0) {
            continue;
        }
        // MSG_DONTWAIT because readiness can be gone by the time of the read, and a blocking recv
        // could then wait past the deadline; EAGAIN leads back to the poll instead.
        const ssize_t received =
            ::recv(descriptor_of(*this), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received >= 0) {
            return static_cast<std::size_t>(received);
        }
        if (errno != EINTR && errno != EAGAIN) {
            const int error = errno;
            return fail(os_error_text(error), error);
        }
    }
}

}  // namespace brevix::platform
