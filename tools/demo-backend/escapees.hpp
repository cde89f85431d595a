#pragma once
// Descendants of the demo backend that leave its process tree, as daemons and runaway helpers
// do, so that tests can see that the shell still ends them all.

#include <string_view>

namespace demo {

// Starts the descendants that `mode` names; false for a mode it does not know. Must run
// before the program starts any thread, since it forks and goes on running code.
//   daemon            a double fork and setsid: a sleeper in a session of its own whose
//                     parent has exited
//   chain:N           N generations that each fork the next and exit; the last one sleeps
//   storm:N           N sleepers (1 to 1000) in groups of 20, each group under a leader
//   sigcont-storm:N   a storm, and an escaped daemon that sends SIGCONT to every member of
//                     it without pause
// Every one of them sleeps 10 minutes unless killed; its command name is "velmar-escapee".
bool start_escapees(std::string_view mode);

}  // namespace demo
