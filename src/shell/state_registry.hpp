#pragma once
// Application-wide values, one per type, reachable from any thread through the app handle.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace brevix::shell {

class StateRegistry {
public:
    // Stores `value` under its type unless a value of that type is already registered, in
    // which case the offered value is dropped. Returns whether `value` was stored.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered value of type T, or null when none is registered. The registry's lock
    // is held only for the lookup.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        const auto found = values_.find(std::type_index(typeid(T)));
        if (found == values_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace brevix::shell
