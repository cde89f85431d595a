/*
 * Keeps a process-wide table from serial numbers to live objects. LiveObject's constructor enters
 * the object and its destructor takes it out, so the table holds plain pointers and keeps nothing
 * alive. Lookups take references to the objects under the lock and examine them after it is
 * released; the leak report walks what is left.
 */
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "standin/log.hpp"
#include "standin/object.hpp"

namespace brevix::standin {

namespace {

class Registry {
public:
    std::uint64_t add(LiveObject* object) {
        std::lock_guard lock(mutex_);
        // Serials start at 1 and are not reused, so the serial of a deleted object finds nothing
        // rather than a newer object.
        const std::uint64_t serial = next_serial_++;
        objects_.emplace(serial, object);
        return serial;
    }
    void remove(std::uint64_t serial) {
        std::lock_guard lock(mutex_);
        objects_.erase(serial);
    }
    // Referenced before it is looked at: an object whose last reference is gone is being
    // deleted and is skipped.
    std::vector<ComPtr<LiveObject>> all() {
        std::vector<ComPtr<LiveObject>> referenced;
        std::lock_guard lock(mutex_);
        // The pointers are good while the lock is held: a destructor running on another thread has
        // to wait in remove() before the object's memory can go.
        for (const auto& [serial, object] : objects_) {
            if (object->try_add_reference()) {
                referenced.push_back(adopt_reference(object));
            }
        }
        return referenced;
    }
    ComPtr<LiveObject> find(const std::function<bool(std::uint64_t, LiveObject&)>& matches) {
        // Works on references, without the lock. Dropping a candidate may release its last
        // reference, and the destructor then calls remove(), which would deadlock on a mutex this
        // thread still held.
        std::vector<ComPtr<LiveObject>> candidates = all();
        // The map is ordered by serial, so the oldest match wins.
        for (ComPtr<LiveObject>& candidate : candidates) {
            if (matches(candidate->serial(), *candidate.Get())) {
                return std::move(candidate);
            }
        }
        return nullptr;
    }
    void report_leaks() {
        // At the process's end a thread may have been stopped holding the lock.
        std::unique_lock lock(mutex_, std::defer_lock);
        (void)lock.try_lock_for(std::chrono::seconds(2));
        for (const auto& [serial, object] : objects_) {
            write_log(LogLine("leak")
                          .text("type", std::string_view(object->type_name()))
                          .number("refs", object->references()));
        }
        write_log(
            LogLine("unloaded").number("live_objects", static_cast<std::int64_t>(objects_.size())));
    }

private:
    std::timed_mutex mutex_;
    std::map<std::uint64_t, LiveObject*> objects_;
    std::uint64_t next_serial_ = 1;
};

// Never destroyed, so that objects deleted late in the process can still take themselves out.
Registry& registry() {
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

LiveObject::LiveObject() : serial_(registry().add(this)) {}

LiveObject::~LiveObject() {
    registry().remove(serial_);
}

ComPtr<LiveObject> find_live(std::uint64_t serial) {
    return registry().find(
        [serial](std::uint64_t candidate, LiveObject&) { return candidate == serial; });
}

ComPtr<LiveObject> find_live_where(const std::function<bool(LiveObject&)>& matches) {
    return registry().find([&](std::uint64_t, LiveObject& object) { return matches(object); });
}

std::vector<ComPtr<LiveObject>> all_live() {
    return registry().all();
}

void report_leaks() {
    registry().report_leaks();
}

HRESULT co_task_text(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    // One more for the terminator: "abc" takes (3 + 1) * 2 = 8 bytes. The caller frees them with
    // CoTaskMemFree.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*out == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Copied by length, since a string_view need not end in a null character.
    std::memcpy(*out, text.data(), text.size() * sizeof(wchar_t));
    (*out)[text.size()] = L'\0';
    return S_OK;
}

}  // namespace brevix::standin
