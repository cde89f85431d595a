/*
 * Reads process state from /proc as text and turns it into pids, parent links and an answer to
 * whether a process has ended. The lookups at the end of the file fetch text through one reader
 * and hand it to the parsers, which keep no state and touch no files. A process can vanish between
 * two reads, so an unreadable file becomes empty text, which the parsers turn into no value or an
 * empty list rather than an error.
 */
#include "platform/process_tree_linux.hpp"

#include <dirent.h>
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
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file and a read error both stop here, and a caller gets whatever was gathered up
        // to then.
        if (count <= 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The number must fill the whole text, so "12a" fails although 12 was read from it. from_chars
    // accepts a minus sign, which is why the sign is checked as well.
    if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    const auto name_end = text.rfind(')');
    // A missing '(' is caught too: find then gives npos, which is greater than any position.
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
    // Each round takes one blank and one value. For "7 (a) b) S 1 ..." the rest starts at " S 1",
    // so field 3 is "S" and field 4 is "1". Text that stops before field 22 is rejected; anything
    // after it is ignored.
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
            std::uint64_t number = 0;
            const auto [parsed_end, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc{} || parsed_end != value.data() + value.size()) {
                return std::nullopt;
            }
            if (field == parent_field) {
                // Checked before the cast, which could otherwise turn a large number into a
                // different pid. Zero passes, unlike in parse_pid, because a process may have no
                // visible parent.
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

std::vector<pid_t> parse_children_list(std::string_view text) {
    std::vector<pid_t> pids;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \n");
        // A piece that is no pid is skipped without losing the rest of the list.
        if (const auto pid = parse_pid(text.substr(0, end))) {
            pids.push_back(*pid);
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return pids;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    const std::string folder = "/proc/" + std::to_string(parent) + "/task";
    const UniqueDir threads = open_dir(folder);
    if (!threads) {
        return found;
    }
    while (const dirent* entry = ::readdir(threads.get())) {
        // This passes over "." and "..". A thread that ends before its file is read adds nothing.
        if (parse_pid(entry->d_name)) {
            const auto listed =
                parse_children_list(read_proc_file(folder + "/" + entry->d_name + "/children"));
            found.insert(found.end(), listed.begin(), listed.end());
        }
    }
    return found;
}

std::vector<pid_t> own_children() {
    const pid_t self = ::getpid();
    const std::string self_text = std::to_string(self);
    const std::string listed =
        read_proc_file("/proc/" + self_text + "/task/" + self_text + "/children");
    // Empty text can also mean that there are no children; the scan below then finds none either.
    if (!listed.empty()) {
        return parse_children_list(listed);
    }
    // Kernels without that file: the same from every process's parent.
    std::vector<pid_t> found;
    const UniqueDir processes = open_dir("/proc");
    if (!processes) {
        return found;
    }
    while (const dirent* entry = ::readdir(processes.get())) {
        const auto pid = parse_pid(entry->d_name);
        if (!pid) {
            continue;
        }
        const auto stat =
            parse_proc_stat(read_proc_file("/proc/" + std::to_string(*pid) + "/stat"));
        if (stat && stat->parent == self) {
            found.push_back(*pid);
        }
    }
    return found;
}

bool has_ended(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const auto stat = parse_proc_stat(read_proc_file(folder + "/stat"));
    // No readable stat counts as ended, since the process has been reaped.
    if (!stat) {
        return true;
    }
    if (stat->state != 'Z' && stat->state != 'X') {
        return false;
    }
    const UniqueDir threads = open_dir(folder + "/task");
    if (!threads) {
        return true;
    }
    while (const dirent* entry = ::readdir(threads.get())) {
        const auto thread = parse_pid(entry->d_name);
        // The first thread's id equals the pid, so entries 50 and 51 for pid 50 mean a thread is
        // left, while 50 alone means none is.
        if (thread && *thread != pid) {
            return false;
        }
    }
    return true;
}

}  // namespace brevix::platform::proc
