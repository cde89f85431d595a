#pragma once
// The Linux handles of a held instance claim.

#include "platform/instance_claim.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::platform {

struct InstanceClaimHandles {
    UniqueFd lock;      // flock'ed for the life of the process
    UniqueFd listener;  // non-blocking, listening; the socket file is mode 0600
};

}  // namespace brevix::platform
