#include "platform/listener_owner_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/error_text.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::platform::proc {

namespace {

constexpr std::string_view listen_state = "0A";

template <class Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be the number: "12a" fails because from_chars stops early, and a value
    // too large for Number fails through the error code.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The kernel prints an address as 32-bit words in the machine's own byte order, so the
// bytes of each word as it lies in memory are the address's bytes in network order.
std::optional<std::vector<std::uint8_t>> parse_address(std::string_view hex) {
    if (hex.size() % 8 != 0 || hex.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    // Eight digits make one word. On a little-endian machine "0100007F" is the number 0x0100007F,
    // which lies in memory as 7F 00 00 01, that is 127.0.0.1.
    for (std::size_t at = 0; at < hex.size(); at += 8) {
        const auto word = parse_number<std::uint32_t>(hex.substr(at, 8), 16);
        if (!word) {
            return std::nullopt;
        }
        std::array<std::uint8_t, 4> word_bytes{};
        std::memcpy(word_bytes.data(), &*word, word_bytes.size());
        bytes.insert(bytes.end(), word_bytes.begin(), word_bytes.end());
    }
    return bytes;
}

// Runs of blanks count as one separator, so column numbers stay fixed however the table is padded.
// The fields are views into the line and must not outlive its text.
std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return fields;
}

// Every process below `ancestor`, found through the parents that /proc gives.
std::vector<pid_t> descendants_of(pid_t ancestor) {
    std::map<pid_t, pid_t> parents;
    if (const UniqueDir processes = open_dir("/proc")) {
        while (const dirent* entry = ::readdir(processes.get())) {
            const auto pid = parse_number<pid_t>(entry->d_name, 10);
            if (!pid) {
                continue;
            }
            if (const auto stat =
                    parse_proc_stat(read_proc_file("/proc/" + std::to_string(*pid) + "/stat"))) {
                parents[*pid] = stat->parent;
            }
        }
    }
    // With ancestor 100 and parents 200→100 and 300→200, process 300 climbs to 200, then to 100,
    // and is found. A parent missing from the table turns the climb to 0, which ends it.
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        // A chain of parents is at most as long as the table; a loop (a reused identifier
        // seen at two moments) cannot hold it up.
        pid_t up = parent;
        for (std::size_t steps = 0; steps < parents.size() && up > 1 && up != ancestor; ++steps) {
            const auto next = parents.find(up);
            up = next == parents.end() ? 0 : next->second;
        }
        if (up == ancestor && pid != ancestor) {
            found.push_back(pid);
        }
    }
    return found;
}

// Adds to `held`, so that one set gathers the sockets of several processes. A process whose
// descriptors cannot be listed adds nothing, and a socket only it holds then counts as not held.
void collect_socket_inodes(pid_t pid, std::set<std::uint64_t>& held) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const UniqueDir descriptors = open_dir(folder);
    if (!descriptors) {
        return;
    }
    constexpr std::string_view socket_prefix = "socket:[";
    while (const dirent* entry = ::readdir(descriptors.get())) {
        std::array<char, 64> target{};
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // The "." and ".." entries are no links and end here, as does a descriptor closed since
        // the folder was read.
        if (length <= 0) {
            continue;
        }
        // readlink writes no terminating zero, so the view takes its length from the result.
        std::string_view link(target.data(), static_cast<std::size_t>(length));
        if (!link.starts_with(socket_prefix) || !link.ends_with(']')) {
            continue;
        }
        link.remove_prefix(socket_prefix.size());
        link.remove_suffix(1);
        if (const auto inode = parse_number<std::uint64_t>(link, 10)) {
            held.insert(*inode);
        }
    }
}

}  // namespace

std::vector<TcpListener> parse_tcp_listeners(std::string_view table, bool ipv6) {
    std::vector<TcpListener> listeners;
    const std::size_t address_digits = ipv6 ? 32 : 8;
    while (!table.empty()) {
        const auto line_end = table.find('\n');
        const auto line = table.substr(0, line_end);
        table.remove_prefix(line_end == std::string_view::npos ? table.size() : line_end + 1);

        const auto fields = split_blanks(line);
        constexpr std::size_t inode_field = 9;
        if (fields.size() <= inode_field || fields[3] != listen_state) {
            continue;  // the heading, and every socket that does not listen
        }
        const auto local = fields[1];
        const auto colon = local.find(':');
        // Checks the family as well as the form: the colon must follow exactly 8 or 32 digits, and
        // a missing colon gives npos, which matches neither.
        if (colon != address_digits) {
            continue;
        }
        const auto address = parse_address(local.substr(0, colon));
        // Unlike the inode, the port is hexadecimal: "1F90" is 8080.
        const auto port = parse_number<std::uint16_t>(local.substr(colon + 1), 16);
        const auto inode = parse_number<std::uint64_t>(fields[inode_field], 10);
        if (!address || !port || !inode) {
            continue;
        }
        listeners.push_back(TcpListener{classify_listener_address(*address), *port, *inode});
    }
    return listeners;
}

Result<bool> loopback_listener_owned_by_descendants(std::uint16_t port, pid_t ancestor) {
    const std::string ipv4_table = read_proc_file("/proc/net/tcp");
    // Only the IPv4 table is required; an empty tcp6 text just yields no IPv6 listeners.
    if (ipv4_table.empty()) {
        return fail("the system's TCP table (/proc/net/tcp) cannot be read");
    }
    const auto inodes =
        loopback_listener_ids(parse_tcp_listeners(ipv4_table, false),
                              parse_tcp_listeners(read_proc_file("/proc/net/tcp6"), true), port);
    // Both checks must come before the search: all_of is true for an empty list, and an ancestor
    // of 0 would match the 0 at which broken parent chains end.
    if (inodes.empty() || ancestor <= 0) {
        return false;
    }
    std::set<std::uint64_t> held;
    for (const pid_t member : descendants_of(ancestor)) {
        collect_socket_inodes(member, held);
    }
    // One foreign socket is enough for false: with inodes 10 and 11 listening and only 10 held,
    // the answer is no.
    return std::ranges::all_of(inodes, [&](std::uint64_t inode) { return held.contains(inode); });
}

}  // namespace brevix::platform::proc
