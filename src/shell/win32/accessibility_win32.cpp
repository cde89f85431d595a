/*
 * Speaks a text through UI Automation and attaches a description to a window through the COM
 * annotation service. An announcement takes its two entry points from a table filled at run time,
 * asks the first for the window's provider, then raises the event on that provider with the
 * second. The COM objects and strings obtained on the way are held by owning pointers, so each
 * early return gives back what was acquired before it.
 */
#include "shell/win32/accessibility_win32.hpp"

#include <oleacc.h>
#include <oleauto.h>

#include <memory>

#include "platform/wide_text.hpp"

namespace brevix::shell::win32 {

namespace {

// Spelt out here: mingw-w64 defines them only in a library that is not linked otherwise.
constexpr GUID clsid_acc_prop_services = {
    0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
constexpr GUID iid_acc_prop_services = {
    0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
constexpr GUID propid_acc_description = {
    0x4d48dfe4, 0xbd3f, 0x491f, {0xa6, 0x48, 0x49, 0x2d, 0x6f, 0x20, 0xc5, 0x88}};

// A BSTR comes from the OLE allocator and must go back through SysFreeString; `delete` or `free`
// would corrupt the heap.
struct BstrFree {
    void operator()(OLECHAR* text) const { ::SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, BstrFree>;

// Gives back one reference. unique_ptr does not call its deleter for null, so no check is needed
// here.
struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};

// A missing module or export gives null, which callers must test. The step through void* avoids
// compiler warnings about casting between unlike function types.
template <class T>
T look_up(HMODULE module, const char* name) {
    return module != nullptr ? reinterpret_cast<T>(reinterpret_cast<void*>(
                                   ::GetProcAddress(module, name)))
                             : nullptr;
}

}  // namespace

const UiaFunctions& UiaFunctions::of_system() {
    // A function-local static is initialised once even if several threads arrive together; the
    // others wait for the first.
    static const UiaFunctions functions = [] {
        // Loaded once and kept for the life of the process.
        HMODULE core = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr,
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
        UiaFunctions found;
        found.host_provider_from_hwnd =
            look_up<decltype(found.host_provider_from_hwnd)>(core, "UiaHostProviderFromHwnd");
        found.raise_notification_event =
            look_up<decltype(found.raise_notification_event)>(core, "UiaRaiseNotificationEvent");
        return found;
    }();
    return functions;
}

bool announce_on_window(HWND window, const std::string& text, const UiaFunctions& functions) {
    if (functions.host_provider_from_hwnd == nullptr ||
        functions.raise_notification_event == nullptr) {
        return false;
    }
    IUnknown* raw_provider = nullptr;
    // A success code with a null provider counts as failure too, since there would be nothing to
    // raise the event on.
    if (FAILED(functions.host_provider_from_hwnd(window, &raw_provider)) ||
        raw_provider == nullptr) {
        return false;
    }
    const std::unique_ptr<IUnknown, ComRelease> provider(raw_provider);
    const std::wstring wide = platform::to_wide(text);
    // The explicit length gives an empty text a valid, empty BSTR, so null here means that the
    // allocation failed.
    const UniqueBstr display(::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
    const UniqueBstr activity(::SysAllocString(startup_failure_activity));
    if (!display || !activity) {
        return false;
    }
    // Both strings stay owned by this function and are freed after the call returns.
    return SUCCEEDED(functions.raise_notification_event(provider.get(), notification_kind_other,
                                                        notification_processing_important_all,
                                                        display.get(), activity.get()));
}

void describe_window(HWND window, const std::string& description) {
    // An empty description sets nothing and does not clear one set earlier.
    if (description.empty()) {
        return;
    }
    IAccPropServices* raw_services = nullptr;
    // COM must be initialised on the calling thread; otherwise this fails and the window stays
    // without a description.
    if (FAILED(::CoCreateInstance(clsid_acc_prop_services, nullptr, CLSCTX_INPROC_SERVER,
                                  iid_acc_prop_services, reinterpret_cast<void**>(&raw_services))) ||
        raw_services == nullptr) {
        return;
    }
    const std::unique_ptr<IAccPropServices, ComRelease> services(raw_services);
    const std::wstring wide = platform::to_wide(description);
    // The annotation is kept by the system with the window and dropped with it.
    services->SetHwndPropStr(window, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                             propid_acc_description, wide.c_str());
}

}  // namespace brevix::shell::win32
