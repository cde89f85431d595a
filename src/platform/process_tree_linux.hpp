#pragma once
// What the shell reads of a process in /proc.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevix::platform::proc {

// What is needed of /proc/<pid>/stat.
struct ProcStat {
    char state = '?';              // field 3: R, S, D, T, t, Z, X, ...
    pid_t parent = 0;              // field 4
    std::uint64_t start_time = 0;  // field 22, clock ticks since boot
};

// Parses the text of /proc/<pid>/stat. The command name (field 2) is free text in
// parentheses that may itself hold blanks and parentheses, so the fields after it are
// counted from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

}  // namespace brevix::platform::proc
