#pragma once
#include <cstddef>
#include <functional>

#include "platform/result.hpp"

namespace brevix::platform {

// Starts an unnamed thread running `body` with a stack of `stack_bytes` and lets it go:
// nobody joins it. Fails when the thread cannot be created.
Result<void> start_detached_thread(std::move_only_function<void()> body, std::size_t stack_bytes);

}  // namespace brevix::platform
