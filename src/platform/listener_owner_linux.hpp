#pragma once
// Who listens on a loopback port: the sockets in the system's TCP tables, and the processes
// whose descriptors hold them.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brevix::platform::proc {

struct TcpListener {
    enum class Address { loopback, any, other };  // 127.0.0.1 (::ffff:127.0.0.1), 0.0.0.0 (::)
    Address address = Address::other;
    std::uint16_t port = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const TcpListener&, const TcpListener&) = default;
};

// The listening sockets of a /proc/net/tcp (or, with `ipv6`, /proc/net/tcp6) table.
std::vector<TcpListener> parse_tcp_listeners(std::string_view table, bool ipv6);

// The sockets that take a connection to 127.0.0.1:`port`: those bound to 127.0.0.1 or to
// every IPv4 address; only when there are none, the IPv6 ones that take IPv4 connections.
std::vector<std::uint64_t> loopback_listener_inodes(const std::vector<TcpListener>& ipv4,
                                                    const std::vector<TcpListener>& ipv6,
                                                    std::uint16_t port);

// Whether something listens for 127.0.0.1:`port` and every such socket is held by a
// descendant of `ancestor` (not by `ancestor` itself).
Result<bool> loopback_listener_owned_by_descendants(std::uint16_t port, pid_t ancestor);

}  // namespace brevix::platform::proc
