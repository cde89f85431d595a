#pragma once
// What the shell reads of a process in /proc.

#include <sys/types.h>

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brevix::platform::proc {

// What is needed of /proc/<pid>/stat.
struct ProcStat {
    char state = '?';              // field 3: R, S, D, T, t, Z, X, ...
    pid_t parent = 0;              // field 4
    std::uint64_t start_time = 0;  // field 22, clock ticks since boot
};

// The whole content of a file below /proc; empty when it cannot be read (the process has
// gone meanwhile).
std::string read_proc_file(const std::string& path);

struct DirCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

inline UniqueDir open_dir(const std::string& path) {
    return UniqueDir(::opendir(path.c_str()));
}

// A directory entry's name as a pid: plain decimal digits, above 0.
std::optional<pid_t> parse_pid(std::string_view text);

// Parses the text of /proc/<pid>/stat. The command name (field 2) is free text in
// parentheses that may itself hold blanks and parentheses, so the fields after it are
// counted from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

}  // namespace brevix::platform::proc
