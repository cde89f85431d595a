#pragma once
// The stand-in's COM objects: reference counted, registered while alive (so that the process's
// end can report what was never released), and checked for the owner thread on every call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "standin/sdk.hpp"
#include "standin/ui_thread.hpp"

namespace brevix::standin {

// An entry of the live-object registry.
class LiveObject {
public:
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;

    [[nodiscard]] std::uint64_t serial() const { return serial_; }
    [[nodiscard]] virtual const char* type_name() const = 0;
    [[nodiscard]] ULONG references() const { return references_.load(); }
    // A new reference unless the last one is already gone (the object is being deleted).
    bool try_add_reference() {
        ULONG count = references_.load();
        while (count != 0) {
            if (references_.compare_exchange_weak(count, count + 1)) {
                return true;
            }
        }
        return false;
    }
    // IUnknown's, for ComPtr<LiveObject>.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    LiveObject();
    virtual ~LiveObject();

    std::atomic<ULONG> references_{1};

private:
    std::uint64_t serial_;
};

// The live object `serial`, with a reference of its own for the caller, or none when it is
// gone: how posted tasks refer to objects without keeping them alive.
ComPtr<LiveObject> find_live(std::uint64_t serial);

// The first live object that `matches`, referenced for the caller.
ComPtr<LiveObject> find_live_where(const std::function<bool(LiveObject&)>& matches);

// Every live object, each referenced for the caller.
std::vector<ComPtr<LiveObject>> all_live();

// Logs one leak line per object still alive, then an unloaded line with their count; called
// when the DLL is unloaded (at the process's end).
void report_leaks();

template <class Object>
ComPtr<Object> find_live_as(std::uint64_t serial) {
    ComPtr<LiveObject> found = find_live(serial);
    ComPtr<Object> object;
    if (auto* typed = dynamic_cast<Object*>(found.Get())) {
        object = typed;
    }
    return object;
}

// IUnknown for `Derived`, which implements `Interfaces` and answers QueryInterface for every
// interface in its `Answered` tuple (base interfaces of a versioned chain included). Made with
// `new` and handed out with one reference (see make_object), deleted at zero.
template <class Derived, class... Interfaces>
class StandinObject : public LiveObject, public Interfaces... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        auto* self = static_cast<Derived*>(this);
        if (iid == __uuidof(IUnknown)) {
            using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
            *object = static_cast<IUnknown*>(static_cast<First*>(self));
        } else {
            [&]<class... Answered>(std::tuple<Answered...>*) {
                ((iid == __uuidof(Answered) ? (*object = static_cast<Answered*>(self), true)
                                            : false) ||
                 ...);
            }(static_cast<typename Derived::Answered*>(nullptr));
        }
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    [[nodiscard]] const char* type_name() const override { return Derived::interface_name; }

protected:
    StandinObject() = default;

    // Every method except IUnknown's starts here.
    HRESULT enter(const char* method) const {
        return check_thread(Derived::interface_name, method);
    }
    // A method the stand-in leaves out.
    HRESULT unsupported(const char* method) const {
        const HRESULT entered = enter(method);
        return FAILED(entered) ? entered : E_NOTIMPL;
    }
};

// Takes over a reference the caller owns already. (mingw's ComPtr::Attach adds one more,
// unlike the SDK's, so it is not used for this.)
template <class Interface>
ComPtr<Interface> adopt_reference(Interface* object) {
    ComPtr<Interface> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

// Takes over the first reference of a new object.
template <class Object, class... Arguments>
ComPtr<Object> make_object(Arguments&&... arguments) {
    return adopt_reference(new Object(std::forward<Arguments>(arguments)...));
}

// Writes `value` to an out parameter.
template <class Value>
HRESULT put_out(Value* out, Value value) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

// A copy of `text` allocated with CoTaskMemAlloc, as the SDK's getters hand strings out.
HRESULT co_task_text(std::wstring_view text, LPWSTR* out);

// Hands out a reference to `object` (which may be null) through an out parameter.
template <class Interface>
HRESULT put_out_object(Interface** out, Interface* object) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = object;
    if (object != nullptr) {
        object->AddRef();
    }
    return S_OK;
}

}  // namespace brevix::standin
