// The reader of the system's TCP tables: arbitrary text never trips it and gives at most one
// listener a line; and a listening socket written as the kernel writes it is read back with
// its address class, port and inode.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/listener_owner_linux.hpp"

namespace {

using brevix::platform::TcpListener;

// The address as the kernel prints it: 32-bit words in the machine's byte order, in hex.
std::string kernel_address(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    for (std::size_t at = 0; at < length; at += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes + at, 4);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", word);
        text += hex;
    }
    return text;
}

TcpListener::Address expected_class(const std::uint8_t* bytes, std::size_t length) {
    bool all_zero = true;
    for (std::size_t i = 0; i < length; ++i) all_zero = all_zero && bytes[i] == 0;
    if (all_zero) return TcpListener::Address::any;
    const std::uint8_t* tail = bytes + length - 4;
    if (!(tail[0] == 127 && tail[1] == 0 && tail[2] == 0 && tail[3] == 1)) {
        return TcpListener::Address::other;
    }
    if (length == 4) return TcpListener::Address::loopback;
    for (std::size_t i = 0; i < 10; ++i) {
        if (bytes[i] != 0) return TcpListener::Address::other;
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF ? TcpListener::Address::loopback
                                                  : TcpListener::Address::other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brevix::platform::proc::parse_tcp_listeners;
    if (size == 0) return 0;
    const bool ipv6 = (data[0] & 1) != 0;
    const std::string_view table(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t lines = 0;
    for (const char c : table) lines += c == '\n' ? 1 : 0;
    if (parse_tcp_listeners(table, ipv6).size() > lines + 1) std::abort();

    // address bytes, port (2), inode (8)
    const std::size_t address_length = ipv6 ? 16 : 4;
    if (size < 1 + address_length + 2 + 8) return 0;
    const std::uint8_t* address = data + 1;
    const std::uint16_t port =
        static_cast<std::uint16_t>(address[address_length] << 8 | address[address_length + 1]);
    std::uint64_t inode = 0;
    std::memcpy(&inode, address + address_length + 2, sizeof inode);
    char port_hex[5];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    const std::string line = "   0: " + kernel_address(address, address_length) + ":" +
                             port_hex + " " + std::string(address_length * 2, '0') +
                             ":0000 0A 00000000:00000000 00:00000000 00000000  1000        0 " +
                             std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const auto parsed = parse_tcp_listeners(heading + line, ipv6);
    if (parsed.size() != 1 ||
        parsed[0] != TcpListener{expected_class(address, address_length), port, inode}) {
        std::abort();
    }
    return 0;
}
