#pragma once
// Which listening sockets take a TCP connection to 127.0.0.1, decided from the system's tables
// of listening sockets: Linux's /proc/net/tcp and tcp6, Windows' GetExtendedTcpTable for
// IPv4 and IPv6. Pure, so that both platforms decide alike.

#include <cstdint>
#include <span>
#include <vector>

namespace brevix::platform {

struct TcpListener {
    enum class Address { loopback, any, other };  // 127.0.0.1 (::ffff:127.0.0.1), 0.0.0.0 (::)
    Address address = Address::other;
    std::uint16_t port = 0;
    // What the table names the socket by: its inode on Linux, its owner's process
    // identifier on Windows.
    std::uint64_t id = 0;

    friend bool operator==(const TcpListener&, const TcpListener&) = default;
};

// The class of a local address given as its bytes in network order: 4 for IPv4, 16 for IPv6
// (where an IPv4-mapped 127.0.0.1 is the loopback address too).
TcpListener::Address classify_listener_address(std::span<const std::uint8_t> bytes);

// The ids of the sockets that take a connection to 127.0.0.1:`port`: those bound to
// 127.0.0.1 or to every IPv4 address; only when there are none, the IPv6 ones that take
// IPv4 connections.
std::vector<std::uint64_t> loopback_listener_ids(const std::vector<TcpListener>& ipv4,
                                                 const std::vector<TcpListener>& ipv6,
                                                 std::uint16_t port);

}  // namespace brevix::platform
