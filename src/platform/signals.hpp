#pragma once
#include <chrono>

#include "platform/result.hpp"

namespace brevix::platform {

// Makes a write to a stream whose reader has gone (standard error piped to a parent that
// closed its end) fail with an error instead of ending the process. Child processes still
// start with the default dispositions.
void ignore_broken_pipes();

// When the shell is asked to end from outside (SIGTERM, SIGINT, SIGHUP: a logout, Ctrl-C in
// a terminal), the contained processes are ended first, waiting at most `bound`, and then
// the shell ends by that signal, so that its parent sees how it ended. Windows needs
// nothing here: the job objects end the children with the shell.
Result<void> end_children_before_termination(std::chrono::milliseconds bound);

}  // namespace brevix::platform
