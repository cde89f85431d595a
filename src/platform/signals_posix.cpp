#include "platform/signals.hpp"

#include <csignal>

namespace brevix::platform {

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace brevix::platform
