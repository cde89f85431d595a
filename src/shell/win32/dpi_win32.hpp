#pragma once
// DPI awareness and scaling through whatever the running Windows offers. The per-monitor
// functions of user32 came with Windows 10 1607 (GetDpiForWindow, AdjustWindowRectExForDpi)
// and 1703 (SetProcessDpiAwarenessContext); imported by name they would keep the program from
// loading on 1507 at all. They are looked up at run time instead, each with a fallback that
// the older systems have: shcore's functions of Windows 8.1, and the system DPI of Vista.

#include <windows.h>
// After windows.h, which it needs.
#include <shellscalingapi.h>

namespace brevix::shell::win32 {

// The functions of the system's DLLs that DPI handling uses, each null where the system
// lacks it. Tests blank some out to exercise the fallbacks on a system that has them all.
struct DpiFunctions {
    BOOL(WINAPI* set_process_awareness_context)(DPI_AWARENESS_CONTEXT) = nullptr;          // 1703
    HRESULT(WINAPI* set_process_awareness)(PROCESS_DPI_AWARENESS) = nullptr;               // 8.1
    BOOL(WINAPI* set_process_aware)() = nullptr;                                           // Vista
    UINT(WINAPI* dpi_for_window)(HWND) = nullptr;                                          // 1607
    HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;  // 8.1
    BOOL(WINAPI* adjust_window_rect_for_dpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;   // 1607

    // Looked up once, on first use.
    static const DpiFunctions& of_system();
};

// Declares the process DPI aware before any window exists, as far as the system allows:
// per monitor (version 2, which scales the non-client area too), per monitor, or for the
// system's DPI alone.
void become_dpi_aware(const DpiFunctions& functions = DpiFunctions::of_system());

// The DPI that `window` is shown at: its own, its monitor's, or the system's; 0 when none
// of these can be read.
UINT dpi_for_window(HWND window, const DpiFunctions& functions = DpiFunctions::of_system());

// AdjustWindowRectExForDpi: `rect`, a client area, grown by the frame of a window with these
// styles at `dpi`. Without the function, the frame at the system's DPI, scaled to `dpi`.
BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD extended_style, UINT dpi,
                                const DpiFunctions& functions = DpiFunctions::of_system());

// `client` grown by the frame that `adjusted` (the same client area grown at `from_dpi`)
// has, scaled to `to_dpi` and rounded to the nearest pixel.
RECT with_scaled_frame(RECT client, RECT adjusted, UINT from_dpi, UINT to_dpi);

}  // namespace brevix::shell::win32
