#include "platform/signals.hpp"

namespace brevix::platform {

// Windows has no SIGPIPE: a write to a pipe whose reader has gone fails with an error.
void ignore_broken_pipes() {}

}  // namespace brevix::platform
