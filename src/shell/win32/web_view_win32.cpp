// The web view of a Win32WebWindow: its creation and settings, the runtime's events (requests
// of the program's own scheme, navigations, page dialogs, keys, new windows, process
// failures), the close that asks the page first, and scripts and announcements that wait for
// the page. The window itself, its placement and its messages are in window_win32.cpp.

#include "shell/win32/window_win32.hpp"

#include <shellapi.h>
#include <shlwapi.h>

#include <utility>

#include "platform/standard_streams.hpp"
#include "platform/wide_text.hpp"
#include "shell/asset_addresses.hpp"
#include "shell/external_links.hpp"
#include "shell/load_failure_page.hpp"
#include "shell/navigation_rule.hpp"
#include "shell/popout_windows.hpp"
#include "shell/web_view_policy.hpp"
#include "shell/win32/accessibility_win32.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/win32/load_failure_win32.hpp"
#include "shell/win32/permission_carry_win32.hpp"
#include "shell/win32/prompt_dialog_win32.hpp"

namespace brevix::shell::win32 {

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
                         // E_ABORT: the window is being destroyed (the runtime completes
                         // a pending creation inside DestroyWindow, before WM_DESTROY).
                         if (!window || window->destroyed_ || result == E_ABORT) {
                             if (controller != nullptr) {
                                 controller->Close();
                             }
                             if (window) {
                                 window->creating_web_view_ = false;
                                 window->complete_new_window_request(false);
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

void Win32WebWindow::attach_requested_web_view(
    ICoreWebView2Environment* environment, std::string address,
    std::shared_ptr<const AssetTable> assets,
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
    ComPtr<ICoreWebView2Deferral> deferral) {
    new_window_request_ = std::move(request);
    new_window_deferral_ = std::move(deferral);
    attach_web_view(environment, std::move(address), std::move(assets));
    if (!creating_web_view_ && !controller_) {
        complete_new_window_request(false);
    }
}

// Without a web view of ours the request is answered with none: it was handled, so the
// runtime opens no window of its own either.
void Win32WebWindow::complete_new_window_request(bool handed_over) {
    const ComPtr<ICoreWebView2Deferral> deferral = std::move(new_window_deferral_);
    const ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request = std::move(new_window_request_);
    if (handed_over && request) {
        request->put_NewWindow(web_view_.Get());
    }
    if (deferral) {
        deferral->Complete();
    }
}

void Win32WebWindow::web_view_creation_failed(HRESULT result) {
    complete_new_window_request(false);
    creating_web_view_ = false;
    web_view_.Reset();
    awaiting_page_.page_unloaded();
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
    awaiting_page_.page_unloaded();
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
    if (new_window_request_) {
        // The runtime loads the page's address in it, as the opener's window.
        complete_new_window_request(true);
        run_ready_waiters(true);
        return;
    }
    if (config_.asks_for_permissions) {
        carry_loopback_permissions(web_view_.Get(), address_);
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
                    window->awaiting_page_.page_unloaded();
                    window->page_running_ = true;  // a navigation gives the page a process
                    if (window->keeps_main_frame_navigation(navigation)) {
                        window->leave_navigation_started(navigation);
                    }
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
                    window && !window->leave_navigation_completed(navigation) &&
                    !window->show_failure_page_for(navigation)) {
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
                // its own, which no one would track or close. A window of ours for it is
                // handed over later, through the request's deferral.
                request->put_Handled(TRUE);
                if (const auto window = weak.lock()) {
                    window->open_new_window_request(request);
                }
                return S_OK;
            })
            .Get(),
        &token);
    // A navigation that a download takes over ends as an aborted connection: it is told
    // apart from a server that stopped answering by the download's start before its end.
    ComPtr<ICoreWebView2_4> with_downloads;
    if (config_.keeps_to_its_origin && SUCCEEDED(web_view_.As(&with_downloads))) {
        with_downloads->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*) -> HRESULT {
                    if (const auto window = weak.lock(); window && window->main_navigation_) {
                        window->download_navigation_ = window->main_navigation_->id;
                    }
                    return S_OK;
                })
                .Get(),
            &token);
    }
    if (!opener_.expired()) {
        // Titled by its page, and by the opener's title while the page has none.
        web_view_->add_DocumentTitleChanged(
            make_handler<ICoreWebView2DocumentTitleChangedEventHandler>([weak](
                                                                            ICoreWebView2* view,
                                                                            IUnknown*) -> HRESULT {
                CoTaskString title;
                const auto window = weak.lock();
                if (window && !window->destroyed_ &&
                    SUCCEEDED(view->get_DocumentTitle(title.out()))) {
                    const std::wstring_view text(title.get() != nullptr ? title.get() : L"");
                    const std::wstring shown = text.empty()
                                                   ? platform::to_wide(window->config_.title)
                                                   : std::wstring(text);
                    ::SetWindowTextW(window->window_, shown.c_str());
                }
                return S_OK;
            }).Get(),
            &token);
        // window.close() from its own script closes it, as a browser closes a window that a
        // script opened; the page has asked for it, so it is not asked again.
        web_view_->add_WindowCloseRequested(
            make_handler<ICoreWebView2WindowCloseRequestedEventHandler>([weak](
                                                                            ICoreWebView2*,
                                                                            IUnknown*) -> HRESULT {
                if (const auto window = weak.lock(); window && !window->destroyed_) {
                    (void)window->sink_.post([weak] {
                        if (const auto later = weak.lock(); later && !later->destroyed_) {
                            ::DestroyWindow(later->window_);
                        }
                    });
                }
                return S_OK;
            }).Get(),
            &token);
    }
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
    if (close_page_windows_first()) {
        return;
    }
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
    const bool posted = sink_.post([self = shared_from_this(), dialog = std::move(dialog)] {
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
            const auto answer =
                ask_for_text(window_, {.title = platform::to_wide(dialog_texts_.title),
                                       .message = std::move(text),
                                       .default_text = dialog.default_text,
                                       .ok = platform::to_wide(dialog_texts_.ok),
                                       .cancel = platform::to_wide(dialog_texts_.cancel)});
            if (answer && !destroyed_ &&
                SUCCEEDED(dialog.request->put_ResultText(answer->c_str()))) {
                dialog.request->Accept();
            }
            dialog.deferral->Complete();
            return;
        }
    }
    const std::wstring title = platform::to_wide(dialog_texts_.title);
    const int answer =
        ::MessageBoxW(window_, text.c_str(), title.c_str(), style | MB_SETFOREGROUND);
    if (leaving) {
        leave_question_shown_ = false;
        if (answer != accepting) {
            // The user's "stay" decides: whether or not the runtime reports the refused
            // navigation, the page stays and a later close asks again.
            close_check_.reset();
            leave_navigation_.reset();
            if (const auto opener = opener_.lock()) {
                opener->page_window_stays();
            }
        }
    }
    if (answer == accepting && !destroyed_) {
        dialog.request->Accept();
    }
    dialog.deferral->Complete();
}

void Win32WebWindow::accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* key) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT virtual_key = 0;
    if (FAILED(key->get_KeyEventKind(&kind)) || FAILED(key->get_VirtualKey(&virtual_key)) ||
        (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
         kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)) {
        return;
    }
    const bool closes = closes_window(virtual_key);
    // On the failure page the reload is the window's: the failed address is loaded again.
    const bool reloads = !closes && failed_address_ && reloads_page(virtual_key);
    if (!closes && !reloads) {
        return;
    }
    key->put_Handled(TRUE);
    // A key held down repeats; one press closes once (a second close would pass the page's
    // question by).
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (SUCCEEDED(key->get_PhysicalKeyStatus(&status)) && status.WasKeyDown != FALSE) {
        return;
    }
    if (reloads) {
        reload_page();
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
    // Only a window that keeps to its origin has pages that may open windows of ours.
    const NewWindowRequest decision =
        config_.keeps_to_its_origin ? decide_new_window(address, address_)
        : opens_in_default_browser(address) ? NewWindowRequest::open_outside
                                            : NewWindowRequest::refuse;
    switch (decision) {
        case NewWindowRequest::open_popout:
            open_page_window(request, address);
            return;
        case NewWindowRequest::open_outside:
            open_in_default_program(uri.get());
            return;
        case NewWindowRequest::refuse:
            return;  // neither a window of ours nor another program
    }
}

WindowConfig Win32WebWindow::page_window_config(
    ICoreWebView2NewWindowRequestedEventArgs* request) const {
    static unsigned opened = 0;
    WindowConfig config = popout_config(config_, label_ + "-page-" + std::to_string(++opened));
    config.content = ExternalUrl{address_};
    config.asks_for_permissions = false;  // the opener's window has carried them already
    const unsigned dpi = dpi_for_window(window_);
    const double scale = static_cast<double>(dpi != 0 ? dpi : default_dpi) / default_dpi;
    ComPtr<ICoreWebView2WindowFeatures> features;
    BOOL has_size = FALSE;
    BOOL has_position = FALSE;
    if (SUCCEEDED(request->get_WindowFeatures(&features)) && features) {
        UINT32 width = 0;
        UINT32 height = 0;
        if (SUCCEEDED(features->get_HasSize(&has_size)) && has_size != FALSE &&
            SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height)) &&
            width > 0 && height > 0) {
            // A page's window.open sizes are CSS pixels: logical, as ours are.
            config.inner_size =
                LogicalSize{static_cast<double>(width), static_cast<double>(height)};
        } else {
            has_size = FALSE;
        }
        UINT32 left = 0;
        UINT32 top = 0;
        if (SUCCEEDED(features->get_HasPosition(&has_position)) && has_position != FALSE &&
            SUCCEEDED(features->get_Left(&left)) && SUCCEEDED(features->get_Top(&top))) {
            config.x = static_cast<double>(left);
            config.y = static_cast<double>(top);
        } else {
            has_position = FALSE;
        }
    }
    if (has_position == FALSE) {
        // Cascaded from the opener, as browsers place a new window.
        constexpr double cascade = 32;
        RECT opener{};
        ::GetWindowRect(window_, &opener);
        config.x = opener.left / scale + cascade;
        config.y = opener.top / scale + cascade;
    }
    return config;
}

void Win32WebWindow::open_page_window(ICoreWebView2NewWindowRequestedEventArgs* request,
                                      const std::string& address) {
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(request->GetDeferral(&deferral))) {
        return;
    }
    auto opened = sink_.open_page_window(page_window_config(request), request, deferral);
    if (!opened) {
        platform::write_diagnostic("no window for " + address + ": " + opened.error().message);
        return;
    }
    (*opened)->opener_ = weak_from_this();
    page_windows_.push_back(*opened);
}

bool Win32WebWindow::close_page_windows_first() {
    std::erase_if(page_windows_, [](const auto& window) {
        const auto live = window.lock();
        return !live || live->destroyed_;
    });
    if (page_windows_.empty()) {
        closing_after_page_windows_ = false;
        return false;
    }
    // One at a time: a "stay" in one keeps every window that is still open.
    closing_after_page_windows_ = true;
    page_windows_.front().lock()->request_close();
    return true;
}

void Win32WebWindow::page_window_gone() {
    if (closing_after_page_windows_ && !destroyed_) {
        close_by_user();
    }
}

void Win32WebWindow::page_window_stays() {
    closing_after_page_windows_ = false;
}

// Only for the main frame: a subframe's navigations (FrameNavigationStarting) keep the
// runtime's own rules. Redirects come here too, each with its new address, before any request
// goes to it.
bool Win32WebWindow::keeps_main_frame_navigation(
    ICoreWebView2NavigationStartingEventArgs* navigation) {
    if (!config_.keeps_to_its_origin) {
        return true;
    }
    CoTaskString uri;
    UINT64 id = 0;
    if (FAILED(navigation->get_Uri(uri.out())) || FAILED(navigation->get_NavigationId(&id))) {
        return true;
    }
    const std::string target = platform::from_wide(uri.get());
    BOOL redirected = FALSE;
    (void)navigation->get_IsRedirected(&redirected);
    // Our own failure page: the runtime gives its document a data: address (its origin is
    // about:blank), which no page of the window may go to by itself.
    if (std::exchange(failure_page_requested_, false) && redirected == FALSE &&
        (target.starts_with("data:text/html") || target == "about:blank")) {
        failure_page_navigation_ = id;
        return true;
    }
    switch (decide_main_frame_navigation(target, address_)) {
        case MainFrameNavigation::stay:
            main_navigation_ = MainNavigation{id, target};
            if (failure_page_navigation_ != id) {
                failed_address_.reset();
            }
            return true;
        case MainFrameNavigation::open_outside:
            navigation->put_Cancel(TRUE);
            open_in_default_program(uri.get());
            return false;
        case MainFrameNavigation::refuse:
            navigation->put_Cancel(TRUE);
            platform::write_diagnostic("the window \"" + label_ + "\" does not go to " + target);
            return false;
    }
    return true;
}

bool Win32WebWindow::show_failure_page_for(ICoreWebView2NavigationCompletedEventArgs* navigation) {
    BOOL success = TRUE;
    UINT64 id = 0;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (!config_.keeps_to_its_origin || FAILED(navigation->get_IsSuccess(&success)) ||
        success != FALSE || FAILED(navigation->get_NavigationId(&id)) ||
        FAILED(navigation->get_WebErrorStatus(&status))) {
        return false;
    }
    // The failure page never fails into another one, and a download's navigation ends as an
    // aborted connection without being a failure.
    if (failure_page_navigation_ == id || download_navigation_ == id || !main_navigation_ ||
        main_navigation_->id != id) {
        return false;
    }
    const auto reason = server_not_answering_reason(status);
    if (!reason) {
        return false;
    }
    show_failure_page(main_navigation_->address, *reason);
    return true;
}

void Win32WebWindow::show_failure_page(const std::string& address, std::string_view reason) {
    // The page holds the address in small print, twice: a very long one is cut (on a character
    // boundary) so that the document stays far below the runtime's limit of 2 MB.
    constexpr std::size_t longest_shown_address = 4096;
    std::string shown = address.substr(0, longest_shown_address);
    if (shown.size() < address.size()) {
        while (!shown.empty() &&
               (static_cast<unsigned char>(address[shown.size()]) & 0xC0) == 0x80) {
            shown.pop_back();
        }
        shown += "\u2026";
    }
    const std::wstring page = platform::to_wide(load_failure_page(failure_texts_, shown, reason));
    failed_address_ = address;
    failure_page_requested_ = SUCCEEDED(web_view_->NavigateToString(page.c_str()));
}

void Win32WebWindow::reload_page() {
    if (!web_view_) {
        return;
    }
    if (failed_address_) {
        // The runtime would reload the failure page itself, not the page it stands for.
        const std::wstring address = platform::to_wide(*failed_address_);
        web_view_->Navigate(address.c_str());
        return;
    }
    web_view_->Reload();
}

void Win32WebWindow::open_in_default_program(std::wstring_view uri) {
    const std::string address = platform::from_wide(uri);
    // The address goes to its default program as a whole, never through a command line, and
    // from a task: the launcher may ask the user which program to use, a loop of its own.
    (void)sink_.post([weak = weak_from_this(), wide = std::wstring(uri), address] {
        const auto window = weak.lock();
        HWND owner = window && !window->destroyed_ ? window->window_ : nullptr;
        const auto launched = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(owner, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (launched <= 32) {
            // The page gets no answer either way; this line is all that tells why nothing
            // opened.
            platform::write_diagnostic("cannot open " + address +
                                       ": the system's launcher answered " +
                                       std::to_string(launched));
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
    page_running_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (!may_reload_after_crash(last_crash_reload_, now)) {
        platform::write_diagnostic("the page of the window \"" + label_ +
                                   "\" lost its process again; not reloading it");
        // Not a blank view: the failure page, in a process of its own, with its reload button
        // for when the user wants the page back.
        if (config_.keeps_to_its_origin) {
            show_failure_page(
                failed_address_.value_or(main_navigation_ ? main_navigation_->address : address_),
                "The page's process ended");
        }
        return;
    }
    last_crash_reload_ = now;
    if (failed_address_) {
        show_failure_page(*failed_address_, "The page's process ended");
        return;
    }
    web_view_->Reload();
}

void Win32WebWindow::page_load_finished() {
    awaiting_page_.page_has_loaded(
        [this](std::string script) { evaluate_script(std::move(script)); },
        [this](std::string text) { announce(std::move(text)); });
}

void Win32WebWindow::announce(std::string text) {
    if (const auto now = awaiting_page_.announcement_now(std::move(text))) {
        static_cast<void>(announce_on_window(window_, *now));
    }
}

void Win32WebWindow::evaluate_script(std::string script) {
    if (const auto now = awaiting_page_.script_now(std::move(script))) {
        const std::wstring wide = platform::to_wide(*now);
        web_view_->ExecuteScript(wide.c_str(), nullptr);
    }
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
        const ComPtr<IStream> stream = adopt_com(::SHCreateMemStream(
            reinterpret_cast<const BYTE*>(content->data()), static_cast<UINT>(content->size())));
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
