#include "platform/socket.hpp"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error_text.hpp"
#include "platform/receive_wait.hpp"

namespace brevix::platform {

void SocketTraits::release(handle_type socket) noexcept {
    ::closesocket(static_cast<SOCKET>(socket));
}

namespace {

using Clock = std::chrono::steady_clock;

SOCKET socket_of(const TcpSocket& socket) {
    return static_cast<SOCKET>(socket.native());
}

// Winsock is started once for the life of the process, on first use, and never cleaned up:
// sockets may be in use on other threads until the very end.
Result<void> start_winsock() {
    static const int startup_error = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startup_error != 0) {
        return fail("starting Windows Sockets failed: " + os_error_text(startup_error),
                    startup_error);
    }
    return {};
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

std::string loopback_name(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

std::unexpected<Error> fail_with_wsa_error(const std::string& what) {
    const int error = ::WSAGetLastError();
    return fail(what + ": " + os_error_text(error), error);
}

// A TCP socket that no child process inherits, the window between creation and a flag
// change included. Overlapped, as socket() would make it: SO_RCVTIMEO only works on such
// sockets, and a probe without its receive time-out could wait forever.
Result<TcpSocket> new_tcp_socket() {
    if (auto started = start_winsock(); !started) {
        return std::unexpected(started.error());
    }
    TcpSocket socket(
        static_cast<std::intptr_t>(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
    if (socket_of(socket) == INVALID_SOCKET) {
        return fail_with_wsa_error("creating a TCP socket failed");
    }
    return socket;
}

Result<void> set_blocking(const TcpSocket& socket, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    if (::ioctlsocket(socket_of(socket), FIONBIO, &non_blocking) != 0) {
        return fail_with_wsa_error("changing the socket's blocking mode failed");
    }
    return {};
}

// A connection to a closed port is refused by a reset, but Windows retries the SYN after
// it, a second or two on loopback, before it gives up: asked for no SYN retransmissions,
// it fails at once. Where the system lacks the setting (before Windows 8), the connect
// goes on without it.
void refuse_at_once(SOCKET socket) {
    TCP_INITIAL_RTO_PARAMETERS parameters{};
    parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
    parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
    DWORD returned = 0;
    (void)::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0,
                     &returned, nullptr, nullptr);
}

// Waits for a non-blocking connect to finish; gives the connect's own error code, or
// WSAETIMEDOUT when `timeout` passes first. select() rather than WSAPoll: before Windows 10
// 2004, WSAPoll never reports a connect that failed, and would wait out the whole time-out.
int finish_connect(SOCKET socket, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return WSAETIMEDOUT;
        }
        const long wait_ms = static_cast<long>(std::min<long long>(left, 60'000));
        timeval wait{wait_ms / 1000, (wait_ms % 1000) * 1000};
        fd_set connected;
        fd_set failed;
        FD_ZERO(&connected);
        FD_ZERO(&failed);
        FD_SET(socket, &connected);
        FD_SET(socket, &failed);
        // A refused connection shows up in the exception set, not as writability.
        const int ready = ::select(0, nullptr, &connected, &failed, &wait);
        if (ready == SOCKET_ERROR) {
            return ::WSAGetLastError();
        }
        if (ready > 0) {
            int connect_error = 0;
            int length = sizeof connect_error;
            if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&connect_error),
                             &length) != 0) {
                return ::WSAGetLastError();
            }
            if (connect_error == 0 && FD_ISSET(socket, &failed)) {
                return WSAECONNREFUSED;
            }
            return connect_error;
        }
    }
}

}  // namespace

Result<TcpSocket> listen_loopback(std::uint16_t port, int backlog) {
    auto listener = new_tcp_socket();
    if (!listener) {
        return listener;
    }
    // Without it another program could bind the same address with SO_REUSEADDR and take
    // over connections meant for this socket.
    BOOL exclusive = TRUE;
    (void)::setsockopt(socket_of(*listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in address = loopback_address(port);
    if (::bind(socket_of(*listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
        return fail_with_wsa_error("binding " + loopback_name(port) + " failed");
    }
    if (::listen(socket_of(*listener), backlog) != 0) {
        return fail_with_wsa_error("listening on " + loopback_name(port) + " failed");
    }
    return listener;
}

Result<TcpSocket> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
    auto connection = new_tcp_socket();
    if (!connection) {
        return connection;
    }
    refuse_at_once(socket_of(*connection));
    if (auto changed = set_blocking(*connection, false); !changed) {
        return std::unexpected(changed.error());
    }
    const sockaddr_in address = loopback_address(port);
    int connect_error = 0;
    if (::connect(socket_of(*connection), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0) {
        connect_error = ::WSAGetLastError();
        if (connect_error == WSAEWOULDBLOCK) {
            connect_error = finish_connect(socket_of(*connection), timeout);
        }
    }
    if (connect_error != 0) {
        return fail(
            "connecting to " + loopback_name(port) + " failed: " + os_error_text(connect_error),
            connect_error);
    }
    // Callers expect blocking sends and receives, bounded by the receive time-out only.
    if (auto changed = set_blocking(*connection, true); !changed) {
        return std::unexpected(changed.error());
    }
    return connection;
}

Result<std::uint16_t> TcpSocket::local_port() const {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socket_of(*this), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = ::WSAGetLastError();
        return fail(os_error_text(error), error);
    }
    if (address.sin_family != AF_INET) {
        return fail("the socket is not an IPv4 socket");
    }
    return ::ntohs(address.sin_port);
}

Result<void> TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
    // Kept for receive(), which waits itself; a zero time-out gives up almost at once.
    receive_timeout_ = std::max(timeout, std::chrono::milliseconds(1));
    return {};
}

Result<void> TcpSocket::send_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const int sent =
            ::send(socket_of(*this), reinterpret_cast<const char*>(bytes.data()), chunk, 0);
        if (sent == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            return fail(os_error_text(error), error);
        }
        if (sent == 0) {
            return fail("the connection accepted no bytes");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<std::size_t> TcpSocket::receive(std::span<std::byte> buffer, Clock::time_point give_up_at) {
    // The wait is made here, bounded by both the time-out and the caller's deadline.
    const auto deadline = receive_deadline(receive_timeout_, give_up_at, Clock::now());
    for (;;) {
        const std::optional<int> wait_ms = poll_wait_ms(deadline, Clock::now());
        if (!wait_ms) {
            return fail(os_error_text(WSAETIMEDOUT), WSAETIMEDOUT);
        }
        WSAPOLLFD waiting{};
        waiting.fd = socket_of(*this);
        waiting.events = POLLRDNORM;
        const int ready = ::WSAPoll(&waiting, 1, *wait_ms);
        if (ready == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            return fail(os_error_text(error), error);
        }
        if (ready == 0) {
            continue;
        }
        // Readable, closed or failed: recv answers at once.
        const int room = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
        const int received =
            ::recv(socket_of(*this), reinterpret_cast<char*>(buffer.data()), room, 0);
        if (received == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            return fail(os_error_text(error), error);
        }
        return static_cast<std::size_t>(received);
    }
}

}  // namespace brevix::platform
