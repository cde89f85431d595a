#pragma once
// The WebView2 SDK's interfaces for mingw g++, and what the SDK's C++ helpers would give that
// mingw lacks: COM objects of our own with reference counting, and completion and event
// handlers made from C++ callables.

#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>
#include <webview2_uuids.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace brevix::shell::win32 {

using Microsoft::WRL::ComPtr;

// IUnknown for an object that implements `Interfaces` (each derived from IUnknown). Made with
// `new`, handed out with a reference count of one (see make_com), deleted at zero.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == __uuidof(IUnknown)) {
            *object = static_cast<IUnknown*>(
                static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this));
        } else {
            ((iid == __uuidof(Interfaces) ? (*object = static_cast<Interfaces*>(this), true)
                                          : false) ||
             ...);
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

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> references_{1};
};

// Takes over a reference that the caller owns (a new object's first, or one that a system
// function handed out) without adding one. mingw's ComPtr::Attach adds a reference, unlike the
// SDK's, so attaching would keep every such object alive for good.
template <class Interface>
ComPtr<Interface> adopt_com(Interface* owned) {
    ComPtr<Interface> pointer;
    *pointer.GetAddressOf() = owned;
    return pointer;
}

// Takes over the first reference of a new COM object.
template <class Object, class... Arguments>
ComPtr<Object> make_com(Arguments&&... arguments) {
    return adopt_com(new Object(std::forward<Arguments>(arguments)...));
}

// Writes why a callback failed; the callback then reports failure to its caller.
void report_callback_exception(const char* what) noexcept;

namespace detail {
template <class Method>
struct InvokeSignature;
template <class Class, class... Arguments>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Class::*)(Arguments...)> {
    template <class Interface, class Callable>
    class Handler final : public ComObject<Interface> {
    public:
        explicit Handler(Callable callable) : callable_(std::move(callable)) {}
        HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
            // No exception may unwind into the web view's own frames.
            try {
                return callable_(arguments...);
            } catch (const std::exception& error) {
                report_callback_exception(error.what());
            } catch (...) {
                report_callback_exception("an unknown exception");
            }
            return E_FAIL;
        }

    private:
        Callable callable_;
    };
};
}  // namespace detail

// A handler object for one of the SDK's single-method handler interfaces (completion and
// event handlers), calling `callable` with Invoke's arguments; it returns an HRESULT.
template <class Interface, class Callable>
ComPtr<Interface> make_handler(Callable callable) {
    using Handler =
        typename detail::InvokeSignature<decltype(&Interface::Invoke)>::template Handler<Interface,
                                                                                         Callable>;
    return adopt_com<Interface>(new Handler(std::move(callable)));
}

// A string that the SDK allocated with CoTaskMemAlloc, freed with the owner.
class CoTaskString {
public:
    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { ::CoTaskMemFree(text_); }
    LPWSTR* out() { return &text_; }
    [[nodiscard]] const wchar_t* get() const { return text_ != nullptr ? text_ : L""; }

private:
    LPWSTR text_ = nullptr;
};

// A copy of `text` the way the SDK's getters hand out strings: allocated with CoTaskMemAlloc
// for the caller to free.
HRESULT co_task_copy(const wchar_t* text, LPWSTR* result);

}  // namespace brevix::shell::win32
