#pragma once
// What the shell reads of a process in /proc.

#include <sys/types.h>

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The pids listed in a /proc/<pid>/task/<tid>/children file: numbers separated by blanks.
std::vector<pid_t> parse_children_list(std::string_view text);

// The children of every thread of `parent`: a child belongs to the thread that forked it.
std::vector<pid_t> children_of(pid_t parent);

// The children of the calling process, which has one thread; on kernels without the
// children files, found from every process's parent.
std::vector<pid_t> own_children();

// Whether the process `pid`, a child of the caller, has ended: once every one of its threads
// has. The first thread alone shows as a zombie while others still run, and those others
// still hold its children.
bool has_ended(pid_t pid);

}  // namespace brevix::platform::proc
