#include "shell/win32/window_win32.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include <mutex>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"
#include "platform/wide_text.hpp"
#include "shell/external_links.hpp"
#include "shell/web_view_policy.hpp"
#include "shell/window_fit.hpp"
#include "shell/win32/accessibility_win32.hpp"
#include "shell/win32/asset_addresses.hpp"
#include "shell/win32/browser_keys_win32.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/win32/prompt_dialog.hpp"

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
    const PageDialogTexts& dialog_texts) {
    auto geometry = check_logical_geometry(config);
    if (!geometry) {
        return std::unexpected(geometry.error());
    }
    if (auto registered = register_window_class(); !registered) {
        return std::unexpected(registered.error());
    }
    std::shared_ptr<Win32WebWindow> window(new Win32WebWindow(config, *geometry, sink));
    window->dialog_texts_ = dialog_texts;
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
    awaiting_web_view_.push_back(std::move(then));
    if (web_view_ || destroyed_) {
        run_ready_waiters(web_view_ && !destroyed_);
    }
}

void Win32WebWindow::run_ready_waiters(bool ready) {
    for (ShownHandler& then : std::exchange(awaiting_web_view_, {})) {
        // Called from message handlers and a destructor: nothing may escape.
        try {
            then(ready);
        } catch (const std::exception& error) {
            report_callback_exception(error.what());
        } catch (...) {
            report_callback_exception("an unknown exception");
        }
    }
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

void Win32WebWindow::attach_web_view(ICoreWebView2Environment* environment, std::string address,
                                     std::shared_ptr<const AssetTable> assets) {
    if (destroyed_ || controller_ || creating_web_view_) {
        return;
    }
    environment_ = environment;
    address_ = std::move(address);
    assets_ = std::move(assets);
    creating_web_view_ = true;
    std::weak_ptr<Win32WebWindow> weak = weak_from_this();
    const HRESULT started = environment->CreateCoreWebView2Controller(
        window_, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                     [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                         const auto window = weak.lock();
                         if (!window || window->destroyed_) {
                             if (controller != nullptr) {
                                 controller->Close();
                             }
                             return S_OK;
                         }
                         if (FAILED(result) || controller == nullptr) {
                             window->web_view_creation_failed(FAILED(result) ? result : E_FAIL);
                             return S_OK;
                         }
                         window->creating_web_view_ = false;
                         window->web_view_created(controller);
                         return S_OK;
                     })
                     .Get());
    if (FAILED(started)) {
        web_view_creation_failed(started);
    }
}

void Win32WebWindow::web_view_creation_failed(HRESULT result) {
    creating_web_view_ = false;
    web_view_.Reset();
    environment_.Reset();
    if (!sink_.web_view_failed(label_, result)) {
        run_ready_waiters(false);
    }
}

void Win32WebWindow::drop_web_view() {
    if (controller_) {
        controller_->Close();
    }
    controller_.Reset();
    web_view_.Reset();
    environment_.Reset();
    creating_web_view_ = false;
    page_loaded_ = false;
    close_check_.reset();
    leave_navigation_.reset();
}

void Win32WebWindow::web_view_created(ComPtr<ICoreWebView2Controller> controller) {
    controller_ = std::move(controller);
    if (FAILED(controller_->get_CoreWebView2(&web_view_)) || !web_view_) {
        controller_->Close();
        controller_.Reset();
        web_view_creation_failed(E_FAIL);
        return;
    }
    apply_web_view_settings();
    if (theme_ == AppTheme::dark) {
        apply_theme(*theme_);
    }
    add_web_view_handlers();
    fit_web_view();
    show_web_view(::IsIconic(window_) == FALSE);
    // Focus that reached the window before its web view existed belongs to the page.
    if (::GetFocus() == window_) {
        focus_web_view();
    }
    const std::wstring address = platform::to_wide(address_);
    web_view_->Navigate(address.c_str());
    run_ready_waiters(true);
}

void Win32WebWindow::apply_web_view_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_view_->get_Settings(&settings))) {
        settings->put_IsScriptEnabled(config_.javascript_enabled ? TRUE : FALSE);
        // Zoom by keyboard shortcuts (and the wheel) only when the definition asks for it.
        settings->put_IsZoomControlEnabled(config_.zoom_hotkeys_enabled ? TRUE : FALSE);
        settings->put_AreDevToolsEnabled(devtools_enabled(config_) ? TRUE : FALSE);
        // The shell's own dialogs: the runtime's are titled with the page's address.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        // A window that only waits to be sent away has none of a browser's keys: reloading
        // would wipe what it shows, printing would cover a window kept on top. Its own key
        // (Escape) still reaches AcceleratorKeyPressed.
        ComPtr<ICoreWebView2Settings3> with_browser_keys;
        if (config_.keys == WindowKeys::dismiss && SUCCEEDED(settings.As(&with_browser_keys))) {
            with_browser_keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        }
    }
    // A file dropped on the web view would replace the page by the file; the window takes
    // drops itself (WM_DROPFILES), or refuses them when its definition says so.
    ComPtr<ICoreWebView2Controller4> controller4;
    if (SUCCEEDED(controller_.As(&controller4))) {
        controller4->put_AllowExternalDrop(FALSE);
    }
}

void Win32WebWindow::add_web_view_handlers() {
    std::weak_ptr<Win32WebWindow> weak = weak_from_this();
    const std::wstring filter = platform::to_wide(std::string(app_scheme) + "://*");
    web_view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    web_view_->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* request) -> HRESULT {
                if (const auto window = weak.lock()) {
                    window->serve_asset(request);
                }
                return S_OK;
            })
            .Get(),
        &token);
    web_view_->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs* navigation) -> HRESULT {
                if (const auto window = weak.lock()) {
                    window->page_loaded_ = false;
                    window->leave_navigation_started(navigation);
                }
                return S_OK;
            })
            .Get(),
        &token);
    web_view_->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            [weak](ICoreWebView2*,
                   ICoreWebView2NavigationCompletedEventArgs* navigation) -> HRESULT {
                // A failed navigation ends on the web view's error page; waiting scripts run
                // there rather than waiting for a load that may never come.
                if (const auto window = weak.lock();
                    window && !window->leave_navigation_completed(navigation)) {
                    window->page_load_finished();
                }
                return S_OK;
            })
            .Get(),
        &token);
    web_view_->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* request) -> HRESULT {
                // Handled whatever happens: the web view must never open a bare window of
                // its own, which no one would track or close.
                request->put_Handled(TRUE);
                if (const auto window = weak.lock()) {
                    window->open_new_window_request(request);
                }
                return S_OK;
            })
            .Get(),
        &token);
    web_view_->add_ScriptDialogOpening(
        make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* request) -> HRESULT {
                if (const auto window = weak.lock()) {
                    window->page_dialog_opening(request);
                }
                return S_OK;
            })
            .Get(),
        &token);
    // Keys the web view leaves to its host reach it here before the page. Only the ways out
    // are the window's; every other key goes on to the web view, which does a browser's keys.
    controller_->add_AcceleratorKeyPressed(
        make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            [weak](ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs* key) -> HRESULT {
                if (const auto window = weak.lock()) {
                    window->accelerator_key_pressed(key);
                }
                return S_OK;
            })
            .Get(),
        &token);
    web_view_->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* failure) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (const auto window = weak.lock();
                    window && SUCCEEDED(failure->get_ProcessFailedKind(&kind))) {
                    window->process_failed(kind);
                }
                return S_OK;
            })
            .Get(),
        &token);
}

void Win32WebWindow::close_by_user() {
    if (!config_.asks_page_before_closing || !web_view_) {
        ::DestroyWindow(window_);
        return;
    }
    std::optional<CloseCheck> check = close_check_;
    if (check) {
        check->question_shown = leave_question_shown_;
    }
    const auto now = std::chrono::steady_clock::now();
    switch (answer_close_request(check, now)) {
        case CloseRequestAnswer::wait:
            return;
        case CloseRequestAnswer::close_now:
            ::DestroyWindow(window_);
            return;
        case CloseRequestAnswer::ask_page:
            break;
    }
    // The runtime has no call that asks the page before closing; leaving the page does: its
    // beforeunload runs, and a page that objects asks the user (ScriptDialogOpening). The
    // window goes once the empty page is reached; staying cancels the navigation.
    close_check_ = CloseCheck{now};
    leave_navigation_.reset();
    if (FAILED(web_view_->Navigate(L"about:blank"))) {
        ::DestroyWindow(window_);  // no page left to ask (its browser process is gone)
    }
}

void Win32WebWindow::leave_navigation_started(
    ICoreWebView2NavigationStartingEventArgs* navigation) {
    if (!close_check_) {
        return;
    }
    CoTaskString uri;
    UINT64 id = 0;
    if (SUCCEEDED(navigation->get_Uri(uri.out())) &&
        std::wstring_view(uri.get()) == L"about:blank" &&
        SUCCEEDED(navigation->get_NavigationId(&id))) {
        leave_navigation_ = id;
    }
}

bool Win32WebWindow::leave_navigation_completed(
    ICoreWebView2NavigationCompletedEventArgs* navigation) {
    if (!close_check_) {
        return false;
    }
    UINT64 id = 0;
    if (FAILED(navigation->get_NavigationId(&id))) {
        return false;
    }
    if (leave_navigation_ != id) {
        // The navigation that the leaving one replaces (a page still loading) ends unsuccessfully
        // too; the page is being left, so nothing waits for its load.
        return true;
    }
    // Only the leaving navigation's own end decides. A page that objected was answered by the
    // user already (a "stay" ended the check); otherwise the page is left, or lost, either way.
    ::DestroyWindow(window_);
    return true;
}

// A page's dialog as its event left it: the answer goes back through `request` once the
// user has given it, and the page waits until `deferral` completes.
struct Win32WebWindow::PageDialog {
    ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> request;
    ComPtr<ICoreWebView2Deferral> deferral;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
    std::wstring message;
    std::wstring default_text;
};

// The event only takes the deferral and returns: the dialog's own message loop must not run
// inside the runtime's event, so the dialog is shown from a task of the event loop.
void Win32WebWindow::page_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* request) {
    PageDialog dialog;
    dialog.request = request;
    CoTaskString message;
    if (FAILED(request->get_Kind(&dialog.kind)) || FAILED(request->get_Message(message.out())) ||
        FAILED(request->GetDeferral(&dialog.deferral))) {
        return;  // unanswered: the page gets the answer of a dismissed dialog
    }
    dialog.message = message.get();
    if (dialog.kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) {
        CoTaskString default_text;
        (void)request->get_DefaultText(default_text.out());
        dialog.default_text = default_text.get();
    }
    // A close meanwhile waits for the question's answer instead of asking again.
    if (dialog.kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) {
        leave_question_shown_ = true;
    }
    const ComPtr<ICoreWebView2Deferral> deferral = dialog.deferral;
    const bool posted =
        sink_.post([self = shared_from_this(), dialog = std::move(dialog)] {
            self->show_page_dialog(dialog);
        });
    if (!posted) {
        leave_question_shown_ = false;
        deferral->Complete();  // the program is ending: the page gets no answer
    }
}

// Shown while the page waits: alert, confirm, prompt and the question before leaving.
void Win32WebWindow::show_page_dialog(const PageDialog& dialog) {
    const bool leaving = dialog.kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD;
    if (destroyed_) {
        dialog.deferral->Complete();
        return;
    }
    // The box's loop may end the window meanwhile.
    const auto self = shared_from_this();
    std::wstring text = dialog.message;
    UINT style = MB_OK | MB_ICONINFORMATION;
    int accepting = IDOK;
    switch (dialog.kind) {
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
            // Browsers no longer show the page's own text here; staying is the default.
            text = platform::to_wide(dialog_texts_.leave_question);
            style = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2;
            accepting = IDYES;
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
            style = MB_OKCANCEL | MB_ICONQUESTION;
            break;
        case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT: {
            const auto answer = ask_for_text(window_, {.title = platform::to_wide(dialog_texts_.title),
                                                       .message = std::move(text),
                                                       .default_text = dialog.default_text,
                                                       .ok = platform::to_wide(dialog_texts_.ok),
                                                       .cancel = platform::to_wide(dialog_texts_.cancel)});
            if (answer && !destroyed_ && SUCCEEDED(dialog.request->put_ResultText(answer->c_str()))) {
                dialog.request->Accept();
            }
            dialog.deferral->Complete();
            return;
        }
    }
    const std::wstring title = platform::to_wide(dialog_texts_.title);
    const int answer = ::MessageBoxW(window_, text.c_str(), title.c_str(), style | MB_SETFOREGROUND);
    if (leaving) {
        leave_question_shown_ = false;
        if (answer != accepting) {
            // The user's "stay" decides: whether or not the runtime reports the refused
            // navigation, the page stays and a later close asks again.
            close_check_.reset();
            leave_navigation_.reset();
        }
    }
    if (answer == accepting && !destroyed_) {
        dialog.request->Accept();
    }
    dialog.deferral->Complete();
}

bool Win32WebWindow::closes_window(UINT virtual_key) const {
    const auto held = [](int virtual_key_of_modifier) {
        return (::GetKeyState(virtual_key_of_modifier) & 0x8000) != 0;
    };
    return key_closes_window(virtual_key, held(VK_CONTROL), held(VK_SHIFT), held(VK_MENU),
                             config_.keys);
}

void Win32WebWindow::accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* key) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT virtual_key = 0;
    if (FAILED(key->get_KeyEventKind(&kind)) || FAILED(key->get_VirtualKey(&virtual_key)) ||
        (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
         kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)) {
        return;
    }
    if (!closes_window(virtual_key)) {
        return;
    }
    key->put_Handled(TRUE);
    // A key held down repeats; one press closes once (a second close would pass the page's
    // question by).
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(key->get_PhysicalKeyStatus(&status)) && status.WasKeyDown != FALSE) {
        return;
    }
    // The user's close, queued: the window may still refuse it, and the web view is not
    // closed from inside its own event.
    request_close();
}

void Win32WebWindow::open_new_window_request(ICoreWebView2NewWindowRequestedEventArgs* request) {
    CoTaskString uri;
    if (FAILED(request->get_Uri(uri.out()))) {
        return;
    }
    const std::string address = platform::from_wide(uri.get());
    if (!opens_in_default_browser(address)) {
        return;  // refused: neither a window of ours nor another program
    }
    // The address goes to its default program as a whole, never through a command line, and
    // from a task: the launcher may ask the user which program to use, a loop of its own.
    (void)sink_.post([weak = weak_from_this(), wide = std::wstring(uri.get()), address] {
        const auto window = weak.lock();
        HWND owner = window && !window->destroyed_ ? window->window_ : nullptr;
        const auto launched = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(owner, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (launched <= 32) {
            // The page gets no answer either way; this line is all that tells why nothing
            // opened.
            platform::write_standard_error("[brevix] cannot open " + address +
                                           ": the system's launcher answered " +
                                           std::to_string(launched) + "\n");
        }
    });
}

void Win32WebWindow::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        sink_.web_view_browser_gone(label_);
        return;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        return;  // the web view recovers from the others by itself
    }
    // The page is gone and the view stays blank until it loads again.
    const auto now = std::chrono::steady_clock::now();
    if (!may_reload_after_crash(last_crash_reload_, now)) {
        platform::write_standard_error("[brevix] the page of the window \"" + label_ +
                                       "\" lost its process again; not reloading it\n");
        return;
    }
    last_crash_reload_ = now;
    web_view_->Reload();
}

void Win32WebWindow::page_load_finished() {
    page_loaded_ = true;
    for (std::string& script : std::exchange(scripts_awaiting_load_, {})) {
        evaluate_script(std::move(script));
    }
    for (std::string& text : std::exchange(announcements_awaiting_load_, {})) {
        announce(std::move(text));
    }
}

void Win32WebWindow::announce(std::string text) {
    // After the scripts that wait for the page: what is announced is what they show.
    if (!page_loaded_ || !web_view_) {
        announcements_awaiting_load_.push_back(std::move(text));
        return;
    }
    static_cast<void>(announce_on_window(window_, text));
}

void Win32WebWindow::evaluate_script(std::string script) {
    if (!page_loaded_ || !web_view_) {
        scripts_awaiting_load_.push_back(std::move(script));
        return;
    }
    const std::wstring wide = platform::to_wide(script);
    web_view_->ExecuteScript(wide.c_str(), nullptr);
}

void Win32WebWindow::serve_asset(ICoreWebView2WebResourceRequestedEventArgs* request) {
    ComPtr<ICoreWebView2WebResourceRequest> details;
    if (FAILED(request->get_Request(&details))) {
        return;
    }
    CoTaskString uri;
    if (FAILED(details->get_Uri(uri.out()))) {
        return;
    }
    const auto key = asset_key_for_request_uri(platform::from_wide(uri.get()));
    const auto content = key && assets_ ? assets_->get(*key) : std::nullopt;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!content) {
        environment_->CreateWebResourceResponse(
            nullptr, 404, L"Not Found", L"Content-Type: text/plain; charset=utf-8", &response);
    } else {
        const ComPtr<IStream> stream =
            adopt_com(::SHCreateMemStream(reinterpret_cast<const BYTE*>(content->data()),
                                          static_cast<UINT>(content->size())));
        // No headers of our own beyond the type: the program's pages carry no content
        // security policy.
        const std::wstring headers =
            platform::to_wide("Content-Type: " + content_type_for_asset(*key));
        environment_->CreateWebResourceResponse(stream.Get(), 200, L"OK", headers.c_str(),
                                                &response);
    }
    if (response) {
        request->put_Response(response.Get());
    }
}

}  // namespace brevix::shell::win32
