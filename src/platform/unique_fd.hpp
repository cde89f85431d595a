#pragma once
// The owner of a POSIX file descriptor.

#include <unistd.h>

#include "platform/unique_handle.hpp"

namespace brevix::platform {

struct FdTraits {
    using handle_type = int;
    static constexpr int invalid() noexcept { return -1; }
    static void release(int fd) noexcept { ::close(fd); }
};
using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace brevix::platform
