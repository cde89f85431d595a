#pragma once
// What assistive technology (a screen reader, through UI Automation and MSAA) learns of a
// window beyond its title, which is its accessible name already.

#include <windows.h>
// After windows.h, which they need.
#include <oleauto.h>
#include <unknwn.h>

#include <string>

namespace brevix::shell::win32 {

// UI Automation's functions that an announcement uses, each null where the system lacks it:
// uiautomationcore.dll has the notification event since Windows 10 1709, and mingw-w64 has
// no import library for it. Tests put recording functions in their place.
struct UiaFunctions {
    // UiaHostProviderFromHwnd; the provider is given as the IUnknown it derives from.
    HRESULT(WINAPI* host_provider_from_hwnd)(HWND, IUnknown**) = nullptr;
    // UiaRaiseNotificationEvent(provider, kind, processing, text, activity id).
    HRESULT(WINAPI* raise_notification_event)(IUnknown*, int, int, BSTR, BSTR) = nullptr;

    // Looked up once, on first use.
    static const UiaFunctions& of_system();
};

// UI Automation's NotificationKind_Other and NotificationProcessing_ImportantAll: spoken at
// once and never dropped for a later one.
inline constexpr int notification_kind_other = 4;
inline constexpr int notification_processing_important_all = 0;
// Names the announcements of this kind, so that a reader may treat them alike.
inline constexpr const wchar_t* startup_failure_activity = L"Shell.StartupFailure";

// Raises UI Automation's notification event with `text` on `window`'s provider; false when
// the system cannot (too old, or no provider for the window).
bool announce_on_window(HWND window, const std::string& text,
                        const UiaFunctions& functions = UiaFunctions::of_system());

// The accessible description of `window`, through the system's dynamic annotation; it lasts
// as long as the window. Fails silently where the system has no annotation service.
void describe_window(HWND window, const std::string& description);

}  // namespace brevix::shell::win32
