#pragma once
#include <mutex>
#include <optional>
#include <utility>

#include "platform/process.hpp"

namespace brevix {

// The running backend process, registered in the app's state once it has started and
// emptied for good by stop_backend.
struct BackendSlot {
    explicit BackendSlot(platform::ChildProcess running) : child(std::move(running)) {}

    std::mutex mutex;
    std::optional<platform::ChildProcess> child;  // guarded by mutex
};

}  // namespace brevix
