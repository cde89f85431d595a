#pragma once
// Descendants of the demo backend that leave its process tree, as daemons and runaway helpers
// do, so that tests can see that the shell still ends them all. The modes are parsed in
// main.cpp; each platform starts them its own way (escapees_posix.cpp, escapees_win32.cpp).

#include <string_view>

namespace demo {

struct EscapeMode {
    enum class Kind { daemon, chain, storm, sigcont_storm };
    Kind kind = Kind::daemon;
    int count = 0;  // generations of a chain, sleepers of a storm; 0 for a daemon
};

inline constexpr int largest_escape_count = 1000;
inline constexpr int storm_group = 20;

// Starts the descendants of `mode`; false for a mode this platform does not have. On POSIX it
// forks and goes on running code, so it must run before the program starts any thread.
//   daemon            a sleeper whose parent has exited, away from the backend's session
//                     (POSIX: a double fork and setsid) or process group and console
//                     (Windows: started by a middle process that exits at once)
//   chain:N           N generations that each start the next and exit; the last one sleeps
//   storm:N           N sleepers (1 to 1000) in groups of 20, each group under a leader
//   sigcont-storm:N   POSIX only: a storm, and an escaped daemon that sends SIGCONT to every
//                     member of it without pause
// Every one of them sleeps 10 minutes unless killed.
bool start_escapees(const EscapeMode& mode);

}  // namespace demo
