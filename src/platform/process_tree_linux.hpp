#pragma once
// Ending a process tree on Linux, and the reading of /proc that it rests on.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevix::platform::proc {

// What the tree walk needs of /proc/<pid>/stat.
struct ProcStat {
    char state = '?';              // field 3: R, S, D, T, t, Z, X, ...
    pid_t parent = 0;              // field 4
    std::uint64_t start_time = 0;  // field 22, clock ticks since boot
};

// Parses the text of /proc/<pid>/stat. The command name (field 2) is free text in
// parentheses that may itself hold blanks and parentheses, so the fields after it are
// counted from the last ')'.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// Freezes `root` and every live descendant with SIGSTOP, kills them all with SIGKILL and
// waits (within a bound) until they have ended; reaps none of them. `root` must be a child
// of the caller that has not been waited for, so that its identifier cannot have been reused.
void end_tree_of(pid_t root);

}  // namespace brevix::platform::proc
