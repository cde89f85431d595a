/*
 * Picks, at run time, the best DPI function the system has and falls back step by step to older
 * ones. The table from of_system is filled once, and a null entry in it means "try the next way".
 * A DPI of 0 stands for "unknown" throughout, and the frame calculation replaces it with
 * default_dpi before dividing by it.
 */
#include "shell/win32/dpi_win32.hpp"

#include "shell/win32/window_placement_win32.hpp"

namespace brevix::shell::win32 {

namespace {

// Leaves `function` as it was, null in a fresh table, when the module or the name is missing.
template <class Function>
void look_up(HMODULE module, const char* name, Function& function) {
    if (module == nullptr) {
        return;
    }
    if (const FARPROC found = ::GetProcAddress(module, name)) {
        // The detour through void (*)() keeps compilers from warning about a cast between
        // unrelated function types.
        function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
    }
}

// The DPI of the screen as a whole: the one that the system's metrics are scaled to.
UINT system_dpi() {
    // A null window means the whole screen; the context obtained must be released again.
    HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) {
        return 0;
    }
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 0;
}

// MulDiv multiplies in 64 bits and rounds to nearest: 7 pixels from 96 to 120 DPI are 8.75, so 9.
// It returns -1 for a zero divisor, so `from_dpi` must not be 0.
LONG scaled(LONG length, UINT from_dpi, UINT to_dpi) {
    return static_cast<LONG>(
        ::MulDiv(length, static_cast<int>(to_dpi), static_cast<int>(from_dpi)));
}

}  // namespace

const DpiFunctions& DpiFunctions::of_system() {
    // Initialising a local static is thread-safe, so concurrent first callers share one lookup.
    static const DpiFunctions functions = [] {
        DpiFunctions found;
        // user32 is loaded already: the program imports it.
        const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        look_up(user32, "SetProcessDpiAwarenessContext", found.set_process_awareness_context);
        look_up(user32, "SetProcessDPIAware", found.set_process_aware);
        look_up(user32, "GetDpiForWindow", found.dpi_for_window);
        look_up(user32, "AdjustWindowRectExForDpi", found.adjust_window_rect_for_dpi);
        // Never unloaded: its functions are used until the process ends. Windows before 8.1
        // have no shcore.dll, and its functions stay null.
        const HMODULE shcore =
            ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        look_up(shcore, "SetProcessDpiAwareness", found.set_process_awareness);
        look_up(shcore, "GetDpiForMonitor", found.dpi_for_monitor);
        return found;
    }();
    return functions;
}

void become_dpi_aware(const DpiFunctions& functions) {
    // Newest first: a later call is reached only when the earlier one is missing or refused, and
    // the first success ends the search.
    if (functions.set_process_awareness_context != nullptr &&
        functions.set_process_awareness_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        return;
    }
    if (functions.set_process_awareness != nullptr &&
        SUCCEEDED(functions.set_process_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) {
        return;
    }
    if (functions.set_process_aware != nullptr) {
        (void)functions.set_process_aware();
    }
}

UINT dpi_for_window(HWND window, const DpiFunctions& functions) {
    if (functions.dpi_for_window != nullptr) {
        // 0 is this function's failure value, so it leads on to the monitor's DPI instead of being
        // returned.
        if (const UINT dpi = functions.dpi_for_window(window); dpi != 0) {
            return dpi;
        }
    }
    if (functions.dpi_for_monitor != nullptr) {
        UINT dpi_x = 0;
        UINT dpi_y = 0;
        if (SUCCEEDED(
                functions.dpi_for_monitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                                          MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
            dpi_x != 0) {
            // The effective DPI is the same on both axes, so one value is enough.
            return dpi_x;
        }
    }
    return system_dpi();
}

BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD extended_style, UINT dpi,
                                const DpiFunctions& functions) {
    if (functions.adjust_window_rect_for_dpi != nullptr) {
        return functions.adjust_window_rect_for_dpi(rect, style, menu, extended_style, dpi);
    }
    // The untouched client area is needed to tell the frame's thickness afterwards; working on a
    // copy also leaves `*rect` unchanged on failure.
    const RECT client = *rect;
    RECT adjusted = client;
    if (!::AdjustWindowRectEx(&adjusted, style, menu, extended_style)) {
        return FALSE;
    }
    // AdjustWindowRectEx takes no DPI and measures the frame at the system's, so that is the DPI
    // to scale from.
    const UINT metrics_dpi = system_dpi();
    *rect = with_scaled_frame(client, adjusted, metrics_dpi != 0 ? metrics_dpi : default_dpi,
                              dpi != 0 ? dpi : default_dpi);
    return TRUE;
}

// Scales each edge's thickness and never the client area. A client of (0, 0, 800, 600) adjusted to
// (-8, -30, 808, 608) has edges of 8, 30, 8 and 8; from 96 to 144 DPI they become 12, 45, 12 and
// 12, giving (-12, -45, 812, 612).
RECT with_scaled_frame(RECT client, RECT adjusted, UINT from_dpi, UINT to_dpi) {
    return {client.left - scaled(client.left - adjusted.left, from_dpi, to_dpi),
            client.top - scaled(client.top - adjusted.top, from_dpi, to_dpi),
            client.right + scaled(adjusted.right - client.right, from_dpi, to_dpi),
            client.bottom + scaled(adjusted.bottom - client.bottom, from_dpi, to_dpi)};
}

}  // namespace brevix::shell::win32
