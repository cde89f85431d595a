#include "platform/signals.hpp"

namespace brevix::platform {

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with an error.
void ignore_broken_pipes() {}

// Nothing to do: every child sits in a job object that ends it, and all it started, when the
// shell ends in any way (a logout's WM_ENDSESSION included), since the job's last handle
// closes with the shell.
Result<void> end_children_before_termination(std::chrono::milliseconds) {
    return {};
}

}  // namespace brevix::platform
