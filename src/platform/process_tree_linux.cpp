/*
 * Fetches process information as text and turns it into numbers, keeping no state between calls.
 * The reader does all the file access, while the parsers work on text alone and answer with an
 * empty optional when it is malformed. An unreadable file yields empty text, which both parsers
 * reject, so their result also covers a process that has vanished.
 */
#include "platform/process_tree_linux.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>

#include "platform/unique_fd.hpp"

namespace brevix::platform::proc {

std::string read_proc_file(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file) {
        return text;
    }
    std::array<char, 16384> chunk{};
    // Files in /proc commonly report a size of zero, so the content is read until end of file
    // instead of being sized first.
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The end check refuses partly numeric names: "12a" parses as 12 but stops at the 'a'.
    if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    const auto name_end = text.rfind(')');
    // A missing '(' is refused too, since npos is greater than any position.
    if (name_end == std::string_view::npos || text.find('(') > name_end) {
        return std::nullopt;
    }
    // Fields 3 and on, separated by single blanks.
    std::string_view rest = text.substr(name_end + 1);
    constexpr std::size_t state_field = 3;
    constexpr std::size_t parent_field = 4;
    constexpr std::size_t start_time_field = 22;

    ProcStat stat;
    std::size_t field = state_field;
    // Each pass starts at the blank before its field: after "7 (a) b)" the rest " S 1 ..." gives
    // state S, then parent 1. Text that ends before field 22 is refused.
    for (; field <= start_time_field; ++field) {
        if (rest.empty() || rest.front() != ' ') {
            return std::nullopt;
        }
        rest.remove_prefix(1);
        const auto end = rest.find_first_of(" \n");
        const std::string_view value = rest.substr(0, end);
        rest.remove_prefix(value.size());
        if (value.empty()) {
            return std::nullopt;
        }
        if (field == state_field) {
            if (value.size() != 1) {
                return std::nullopt;
            }
            stat.state = value.front();
        } else if (field == parent_field || field == start_time_field) {
            // Being unsigned, it makes from_chars refuse a minus sign.
            std::uint64_t number = 0;
            const auto [parsed_end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || parsed_end != value.data() + value.size()) {
                return std::nullopt;
            }
            if (field == parent_field) {
                // Checked before the cast narrows the value; a parent of 0 is accepted, unlike in
                // parse_pid.
                if (number > static_cast<std::uint64_t>(INT_MAX)) {
                    return std::nullopt;
                }
                stat.parent = static_cast<pid_t>(number);
            } else {
                stat.start_time = number;
            }
        }
    }
    return stat;
}

}  // namespace brevix::platform::proc
