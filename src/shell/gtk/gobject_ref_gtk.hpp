#pragma once
// Owners for the GLib-allocated things the GTK shell holds: GObject references, GError,
// GBytes and g_malloc'ed strings. Each has exactly one owner, so no early return can leak one.

#include <glib-object.h>

#include "platform/unique_handle.hpp"

namespace brevix::shell::gtk {

template <class T>
struct GObjectTraits {
    using handle_type = T*;
    static constexpr T* invalid() noexcept { return nullptr; }
    static void release(T* object) noexcept { g_object_unref(object); }
};

// Owns one strong reference. A floating reference (a fresh widget) must be sunk or handed to
// a container before it is put here.
template <class T>
using GObjectRef = UniqueHandle<GObjectTraits<T>>;

// Takes a new strong reference to `object` for the caller to own.
template <class T>
GObjectRef<T> add_ref(T* object) {
    return GObjectRef<T>(static_cast<T*>(g_object_ref(object)));
}

struct GErrorTraits {
    using handle_type = GError*;
    static constexpr GError* invalid() noexcept { return nullptr; }
    static void release(GError* error) noexcept { g_error_free(error); }
};
using GErrorPtr = UniqueHandle<GErrorTraits>;

struct GBytesTraits {
    using handle_type = GBytes*;
    static constexpr GBytes* invalid() noexcept { return nullptr; }
    static void release(GBytes* bytes) noexcept { g_bytes_unref(bytes); }
};
using GBytesRef = UniqueHandle<GBytesTraits>;

struct GStringTraits {
    using handle_type = char*;
    static constexpr char* invalid() noexcept { return nullptr; }
    static void release(char* text) noexcept { g_free(text); }
};
using GCharPtr = UniqueHandle<GStringTraits>;

// A weak reference to a GObject: it holds nothing alive, and get() gives a strong reference
// while the object lives, an empty one after. Neither copied nor moved (GLib keeps its
// address), so callbacks hold it through a pointer.
template <class T>
class GWeakObject {
public:
    explicit GWeakObject(T* object) { g_weak_ref_init(&reference_, object); }
    ~GWeakObject() { g_weak_ref_clear(&reference_); }
    GWeakObject(const GWeakObject&) = delete;
    GWeakObject& operator=(const GWeakObject&) = delete;

    [[nodiscard]] GObjectRef<T> get() {
        return GObjectRef<T>(static_cast<T*>(g_weak_ref_get(&reference_)));
    }

private:
    GWeakRef reference_;
};

}  // namespace brevix::shell::gtk
