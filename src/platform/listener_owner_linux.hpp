#pragma once
// Who listens on a loopback port: the sockets in the system's TCP tables, and the processes
// whose descriptors hold them.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/loopback_listeners.hpp"
#include "platform/result.hpp"

namespace brevix::platform::proc {

// The listening sockets of a /proc/net/tcp (or, with `ipv6`, /proc/net/tcp6) table, each
// named by its inode.
std::vector<TcpListener> parse_tcp_listeners(std::string_view table, bool ipv6);

// Whether something listens for 127.0.0.1:`port` and every such socket is held by a
// descendant of `ancestor` (not by `ancestor` itself).
Result<bool> loopback_listener_owned_by_descendants(std::uint16_t port, pid_t ancestor);

}  // namespace brevix::platform::proc
