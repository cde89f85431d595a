// The native window of a Win32WebWindow: its class and styles, placement at any DPI, its
// messages (close, size, focus, keys while it has no web view, drops, the theme, the
// session's end) and the seam to its web view (web_view_win32.cpp).

#include "shell/win32/window_win32.hpp"

#include <shellapi.h>

#include <utility>

#include "platform/error_text.hpp"
#include "platform/wide_text.hpp"
#include "shell/win32/accessibility_win32.hpp"
#include "shell/win32/browser_keys_win32.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/window_fit.hpp"

namespace brevix::shell::win32 {

namespace {

DWORD register_class(const wchar_t* name, UINT style) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = style;
    window_class.lpfnWndProc = &::DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = name;
    return ::RegisterClassExW(&window_class) != 0 ? DWORD{0} : ::GetLastError();
}

Result<void> register_window_class() {
    static const DWORD registration_error = [] {
        const DWORD error = register_class(web_window_class, 0);
        return error != 0 ? error : register_class(shadowed_popup_window_class, CS_DROPSHADOW);
    }();
    if (registration_error != 0) {
        const int error = static_cast<int>(registration_error);
        return fail("registering the window class failed: " + platform::os_error_text(error),
                    error);
    }
    return {};
}

// A frameless window is a popup that keeps its taskbar button and system menu; a decorated
// one has the usual frame, without the parts the definition takes away.
std::pair<DWORD, DWORD> window_styles(const WindowConfig& config) {
    DWORD style = WS_CLIPCHILDREN;
    if (config.decorations) {
        style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        if (config.resizable) {
            style |= WS_THICKFRAME;
        }
        if (config.minimizable) {
            style |= WS_MINIMIZEBOX;
        }
        if (config.maximizable && config.resizable) {
            style |= WS_MAXIMIZEBOX;
        }
    } else {
        style |= WS_POPUP | WS_SYSMENU;
        if (config.minimizable) {
            style |= WS_MINIMIZEBOX;
        }
    }
    DWORD extended = 0;
    if (config.always_on_top) {
        extended |= WS_EX_TOPMOST;
    }
    if (config.skip_taskbar) {
        extended |= WS_EX_TOOLWINDOW;
    } else {
        extended |= WS_EX_APPWINDOW;
    }
    return {style, extended};
}

// A frame draws its own shadow; a frameless window that keeps one gets the system's.
const wchar_t* window_class_for(const WindowConfig& config) {
    return !config.decorations && config.shadow ? shadowed_popup_window_class : web_window_class;
}

PhysicalRect work_area_of(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right,
                monitor.rcWork.bottom};
    }
    return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

unsigned dpi_of(HWND window) {
    const UINT dpi = dpi_for_window(window);
    return dpi != 0 ? dpi : default_dpi;
}

}  // namespace

Result<std::shared_ptr<Win32WebWindow>> Win32WebWindow::create(
    const WindowConfig& config, HICON icon, WindowEventSink& sink,
    const PageDialogTexts& dialog_texts, const LoadFailureTexts& failure_texts) {
    auto geometry = check_logical_geometry(config);
    if (!geometry) {
        return std::unexpected(geometry.error());
    }
    if (auto registered = register_window_class(); !registered) {
        return std::unexpected(registered.error());
    }
    std::shared_ptr<Win32WebWindow> window(new Win32WebWindow(config, *geometry, sink));
    window->dialog_texts_ = dialog_texts;
    window->failure_texts_ = failure_texts;
    const std::wstring title = platform::to_wide(config.title);
    // Made at the default place with no size: its monitor, and so its DPI, is known only
    // once it exists.
    HWND handle = ::CreateWindowExW(window->extended_style_, window_class_for(config),
                                    title.c_str(), window->style_, CW_USEDEFAULT, CW_USEDEFAULT, 0,
                                    0, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (handle == nullptr) {
        const int error = platform::last_os_error();
        return fail("creating the window failed: " + platform::os_error_text(error), error);
    }
    window->window_ = handle;
    ::SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
    ::SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));
    if (icon != nullptr) {
        ::SendMessageW(handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    if (!config.closable) {
        ::EnableMenuItem(::GetSystemMenu(handle, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
    // The window takes files dropped from outside itself; the web view is told not to.
    ::DragAcceptFiles(handle, config.file_drop_enabled ? TRUE : FALSE);
    describe_window(handle, config.description);
    if (config.decorations) {
        window->apply_theme(system_app_theme());
    }
    window->place_for_dpi(dpi_of(handle), config.center || (!config.x || !config.y));
    return window;
}

Win32WebWindow::Win32WebWindow(const WindowConfig& config, LogicalGeometry geometry,
                               WindowEventSink& sink)
    : label_(config.label),
      config_(config),
      geometry_(geometry),
      sink_(sink),
      visible_(config.visible) {
    std::tie(style_, extended_style_) = window_styles(config);
}

Win32WebWindow::~Win32WebWindow() {
    // Nobody may be left waiting for a web view that will never come.
    run_ready_waiters(false);
    if (controller_) {
        controller_->Close();
    }
    if (window_ != nullptr && !destroyed_) {
        // Detached first: the destruction must not reach this object or the sink.
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

PhysicalSize Win32WebWindow::outer_size(LogicalSize inner, unsigned dpi) const {
    const PhysicalSize client = to_physical(inner, dpi);
    RECT rect{0, 0, client.width, client.height};
    adjust_window_rect_for_dpi(&rect, style_, FALSE, extended_style_, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void Win32WebWindow::place_for_dpi(unsigned dpi, bool centre) {
    const PhysicalRect work_area = work_area_of(window_);
    // A window larger than its monitor's work area, frame included, opens at the size of
    // that area, and its minimum gives way so that the user can keep it there.
    const PhysicalSize client = to_physical(geometry_.inner, dpi);
    const PhysicalSize framed = outer_size(geometry_.inner, dpi);
    const FittedSizes fitted = fit_to_work_area(
        geometry_.inner, geometry_.min_inner,
        {static_cast<double>(work_area.width()), static_cast<double>(work_area.height())},
        {static_cast<double>(framed.width - client.width),
         static_cast<double>(framed.height - client.height)},
        static_cast<double>(dpi) / default_dpi);
    geometry_.inner = fitted.inner;
    geometry_.min_inner = fitted.min_inner;
    const PhysicalSize outer = outer_size(geometry_.inner, dpi);
    if (centre) {
        const PhysicalRect placed = centred_in(outer, work_area);
        ::SetWindowPos(window_, nullptr, placed.left, placed.top, outer.width, outer.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    const double scale = static_cast<double>(dpi) / default_dpi;
    ::SetWindowPos(window_, nullptr, static_cast<int>(*config_.x * scale),
                   static_cast<int>(*config_.y * scale), outer.width, outer.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32WebWindow::show() {
    if (!visible_ || destroyed_) {
        return;
    }
    int command = config_.focus ? SW_SHOW : SW_SHOWNOACTIVATE;
    if (config_.maximized) {
        command = SW_SHOWMAXIMIZED;
    }
    ::ShowWindow(window_, command);
    ::UpdateWindow(window_);
    shown_ = true;
}

void Win32WebWindow::destroy() {
    if (!destroyed_) {
        ::DestroyWindow(window_);
    }
}

void Win32WebWindow::request_close() {
    if (!destroyed_) {
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
    }
}

void Win32WebWindow::present(std::string_view /*activation_token*/) {
    if (destroyed_) {
        return;
    }
    ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(window_);
}

LRESULT CALLBACK Win32WebWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
    auto* self = reinterpret_cast<Win32WebWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    // No exception may unwind through the system's frames.
    try {
        return self->handle_message(message, wparam, lparam);
    } catch (const std::exception& error) {
        report_callback_exception(error.what());
    } catch (...) {
        report_callback_exception("an unknown exception");
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            sink_.window_event(label_, WindowEventKind::close_requested);
            close_by_user();
            return 0;
        case WM_DESTROY: {
            destroyed_ = true;
            if (controller_) {
                controller_->Close();
                controller_.Reset();
            }
            ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            complete_new_window_request(false);
            // The opener's close that waited for this window goes on, from a task: this
            // window is still being destroyed.
            if (!opener_.expired()) {
                (void)sink_.post([opener = opener_] {
                    if (const auto window = opener.lock()) {
                        window->page_window_gone();
                    }
                });
            }
            const std::string label = label_;
            // May drop this object.
            sink_.window_destroyed(label);
            return 0;
        }
        case WM_SIZE:
            // Minimised, the web view is hidden (its page's timers and drawing slow down, as
            // a hidden document's do) and keeps its size; restored, it is shown and fitted.
            if (wparam == SIZE_MINIMIZED) {
                show_web_view(false);
            } else if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) {
                fit_web_view();
                show_web_view(true);
            }
            sink_.window_event(label_, WindowEventKind::resized);
            return 0;
        case WM_MOVE:
            // The web view places its own pop-ups (menus, pickers) by the window's position.
            if (controller_) {
                controller_->NotifyParentWindowPositionChanged();
            }
            sink_.window_event(label_, WindowEventKind::moved);
            return 0;
        case WM_ACTIVATE:
            // The default handling gives the window the focus, and WM_SETFOCUS passes it on.
            sink_.window_event(label_, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::unfocused
                                                                     : WindowEventKind::focused);
            break;
        case WM_SETFOCUS:
            // Typing goes to the page, not to the frame around it.
            focus_web_view();
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // The window itself has the keyboard only while its web view is still being made.
            // A repeat (bit 30: the key was down already) closes nothing more.
            if (closes_window(static_cast<UINT>(wparam))) {
                if ((lparam & (LPARAM{1} << 30)) == 0) {
                    request_close();
                }
                return 0;
            }
            // So it has while its page has no process: the reload is the window's then.
            if (web_view_ && !page_running_ && reloads_page(static_cast<UINT>(wparam))) {
                if ((lparam & (LPARAM{1} << 30)) == 0) {
                    reload_page();
                }
                return 0;
            }
            break;
        case WM_QUERYENDSESSION:
            // Nothing here may hold the session up: a page's unsaved work is not asked about,
            // since no answer could keep it once Windows ends the session.
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                sink_.session_ending();
            }
            return 0;
        case WM_SETTINGCHANGE:
            if (theme_ && names_theme_change(lparam)) {
                apply_theme(system_app_theme());
            }
            break;
        case WM_ERASEBKGND:
            if (theme_) {
                paint_background(reinterpret_cast<HDC>(wparam));
                return 1;
            }
            break;
        case WM_DROPFILES:
            take_dropped_files(reinterpret_cast<HDROP>(wparam));
            return 0;
        case WM_GETDPISCALEDSIZE:
            return answer_dpi_scaled_size(static_cast<unsigned>(wparam),
                                          *reinterpret_cast<SIZE*>(lparam));
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const unsigned dpi = dpi_of(window_);
            if (geometry_.min_inner) {
                const PhysicalSize minimum = outer_size(*geometry_.min_inner, dpi);
                limits->ptMinTrackSize = {minimum.width, minimum.height};
            }
            if (geometry_.max_inner) {
                const PhysicalSize maximum = outer_size(*geometry_.max_inner, dpi);
                limits->ptMaxTrackSize = {maximum.width, maximum.height};
            }
            return 0;
        }
        case WM_DPICHANGED: {
            // The system's suggestion keeps the window where the user moved it, at the new
            // monitor's scale.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            sink_.window_event(label_, WindowEventKind::scale_factor_changed);
            return 0;
        }
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT Win32WebWindow::answer_dpi_scaled_size(unsigned new_dpi, SIZE& outer) const {
    // The inner size stays what it is in logical pixels; without this answer the system
    // scales the outer size, frame included, and the inner size drifts with every move.
    RECT client{};
    if (!::GetClientRect(window_, &client)) {
        return FALSE;
    }
    const LogicalSize inner =
        to_logical({client.right - client.left, client.bottom - client.top}, dpi_of(window_));
    const PhysicalSize scaled = outer_size(inner, new_dpi);
    outer.cx = scaled.width;
    outer.cy = scaled.height;
    return TRUE;
}

void Win32WebWindow::focus_web_view() {
    if (controller_) {
        controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
}

void Win32WebWindow::take_dropped_files(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        const UINT length = ::DragQueryFileW(drop, index, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        if (::DragQueryFileW(drop, index, path.data(), length + 1) == length) {
            path.resize(length);
            paths.push_back(platform::from_wide(path));
        }
    }
    ::DragFinish(drop);
    if (!paths.empty()) {
        sink_.files_dropped(label_, std::move(paths));
    }
}

void Win32WebWindow::when_web_view_ready(ShownHandler then) {
    awaiting_web_view_.add(std::move(then));
    if (web_view_ || destroyed_) {
        run_ready_waiters(web_view_ && !destroyed_);
    }
}

void Win32WebWindow::run_ready_waiters(bool ready) {
    awaiting_web_view_.run(ready, &report_callback_exception);
}

void Win32WebWindow::fit_web_view() {
    RECT client{};
    // A minimised window's client area is empty; the web view keeps the size it had.
    if (!controller_ || ::IsIconic(window_) || !::GetClientRect(window_, &client) ||
        client.right <= client.left || client.bottom <= client.top) {
        return;
    }
    controller_->put_Bounds(client);
}

void Win32WebWindow::apply_theme(AppTheme theme) {
    theme_ = theme;
    apply_frame_theme(window_, theme);
    ::InvalidateRect(window_, nullptr, TRUE);
    // The web view's own background shows until the page paints, and behind a page that
    // paints none.
    ComPtr<ICoreWebView2Controller2> with_background;
    if (controller_ && SUCCEEDED(controller_.As(&with_background))) {
        const COLORREF colour = background_colour(theme);
        with_background->put_DefaultBackgroundColor(
            {255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
}

void Win32WebWindow::paint_background(HDC device) const {
    RECT client{};
    ::GetClientRect(window_, &client);
    HBRUSH brush = ::CreateSolidBrush(background_colour(theme_.value_or(AppTheme::light)));
    ::FillRect(device, &client, brush);
    ::DeleteObject(brush);
}

void Win32WebWindow::show_web_view(bool visible) {
    if (controller_) {
        controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
}

bool Win32WebWindow::closes_window(UINT virtual_key) const {
    const auto held = [](int virtual_key_of_modifier) {
        return (::GetKeyState(virtual_key_of_modifier) & 0x8000) != 0;
    };
    return key_closes_window(virtual_key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU),
                             config_.keys);
}

bool Win32WebWindow::reloads_page(UINT virtual_key) const {
    const auto held = [](int virtual_key_of_modifier) {
        return (::GetKeyState(virtual_key_of_modifier) & 0x8000) != 0;
    };
    return key_reloads_page(virtual_key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU),
                            config_.keys);
}

}  // namespace brevix::shell::win32
