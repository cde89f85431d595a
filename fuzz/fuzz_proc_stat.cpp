// The reader of /proc/<pid>/stat: arbitrary text never trips it, and a line written as the
// kernel writes it, with any command name (blanks and parentheses included), is read back
// with its state, parent and start time.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/process_tree_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using brevix::platform::proc::parse_proc_stat;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto stat = parse_proc_stat(text); stat && stat->parent < 0) std::abort();

    // state (1), parent (4), start time (8), then the command name (at most 15 bytes)
    if (size < 13) return 0;
    constexpr std::string_view states = "RSDTtZXIPKW";  // the letters the kernel writes
    const char state = states[data[0] % states.size()];
    std::uint32_t parent_bits = 0;
    std::memcpy(&parent_bits, data + 1, sizeof parent_bits);
    const auto parent = static_cast<pid_t>(parent_bits % (static_cast<std::uint32_t>(INT_MAX) + 1));
    std::uint64_t start_time = 0;
    std::memcpy(&start_time, data + 5, sizeof start_time);
    // The kernel cuts the name at 15 bytes and never puts a NUL or a line feed in it.
    std::string name(text.substr(13, 15));
    for (char& c : name) {
        if (c == '\0' || c == '\n') c = '?';
    }

    std::string line = "4242 (" + name + ") " + state + " " + std::to_string(parent);
    for (int field = 5; field < 22; ++field) line += " 0";
    line += " " + std::to_string(start_time) + " 1000 200 18446744073709551615 0\n";
    const auto parsed = parse_proc_stat(line);
    if (!parsed || parsed->state != state || parsed->parent != parent ||
        parsed->start_time != start_time) {
        std::abort();
    }
    return 0;
}
