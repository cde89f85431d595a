#include "product/supervisor/stop.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/process.hpp"
#include "product/supervisor/backend_slot.hpp"

namespace brevix {

void stop_backend(const shell::App& app) {
    // The registry's own lock is released when get() returns, before the slot's is taken.
    const auto slot = app.state().get<BackendSlot>();
    if (!slot) {
        return;
    }
    // Held for the whole stop, so that a second caller waits and then finds the slot empty
    // instead of ending a tree whose identifiers may already belong to other processes.
    const std::lock_guard lock(slot->mutex);
    if (!slot->child) {
        return;
    }
    // Declared after the lock: the record (and with it what keeps the backend's identifier
    // reserved) is released before the lock is.
    platform::ChildProcess child = std::move(*slot->child);
    slot->child.reset();

    if (!platform::end_process_tree(child, backend_stop_limit)) {
        platform::report_leftovers();
    }
}

void prepare_leftover_report() {
    platform::set_leftover_line("the backend's processes had not all ended " +
                                std::to_string(backend_stop_limit.count()) +
                                " s after they were killed; going on without them");
}

}  // namespace brevix
