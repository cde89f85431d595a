#include "platform/loopback_listeners.hpp"

#include <algorithm>
#include <array>

namespace brevix::platform {

namespace {

constexpr std::array<std::uint8_t, 4> ipv4_loopback{127, 0, 0, 1};
constexpr std::size_t ipv4_bytes = 4;
constexpr std::size_t ipv6_bytes = 16;

}  // namespace

TcpListener::Address classify_listener_address(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != ipv4_bytes && bytes.size() != ipv6_bytes) {
        return TcpListener::Address::other;
    }
    if (std::ranges::all_of(bytes, [](std::uint8_t byte) { return byte == 0; })) {
        return TcpListener::Address::any;
    }
    if (!std::ranges::equal(bytes.last(ipv4_bytes), ipv4_loopback)) {
        return TcpListener::Address::other;
    }
    if (bytes.size() == ipv4_bytes) {
        return TcpListener::Address::loopback;
    }
    // ::ffff:127.0.0.1, an IPv4 address in an IPv6 socket
    const bool mapped =
        std::ranges::all_of(bytes.first(10), [](std::uint8_t byte) { return byte == 0; }) &&
        bytes[10] == 0xFF && bytes[11] == 0xFF;
    return mapped ? TcpListener::Address::loopback : TcpListener::Address::other;
}

std::vector<std::uint64_t> loopback_listener_ids(const std::vector<TcpListener>& ipv4,
                                                 const std::vector<TcpListener>& ipv6,
                                                 std::uint16_t port) {
    const auto matching = [port](const std::vector<TcpListener>& table) {
        std::vector<std::uint64_t> ids;
        for (const TcpListener& listener : table) {
            if (listener.port == port && listener.address != TcpListener::Address::other) {
                ids.push_back(listener.id);
            }
        }
        return ids;
    };
    // An IPv4 socket for the address takes the connection before any IPv6 one could.
    auto ids = matching(ipv4);
    // One IPv4 match hides the IPv6 table entirely. An id can appear twice if two matching
    // listeners share it.
    return ids.empty() ? matching(ipv6) : ids;
}

}  // namespace brevix::platform
