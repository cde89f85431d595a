#pragma once
// One top-level Win32 window holding one WebView2 web view, made from a window definition (the
// window in window_win32.cpp, its web view in web_view_win32.cpp). It reports what happens to
// it to a sink and knows nothing of labels' meaning or registries.
// Everything here runs on the event-loop thread.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "shell/app.hpp"
#include "shell/asset_table.hpp"
#include "shell/config.hpp"
#include "shell/web_view_policy.hpp"
#include "shell/window_events.hpp"
#include "shell/window_waiters.hpp"
#include "shell/win32/theme_win32.hpp"
#include "shell/win32/webview2_win32.hpp"
#include "shell/win32/window_placement_win32.hpp"

namespace brevix::shell::win32 {

class Win32WebWindow;

class WindowEventSink : public WindowEvents {
public:
    // The web view of a window could not be made. True when the sink tries again (the window
    // then waits for attach_web_view with a fresh environment); false: the window is of no use.
    virtual bool web_view_failed(const std::string& label, HRESULT result) = 0;
    // The web views' browser process has ended: no web view of the process works any more.
    virtual void web_view_browser_gone(const std::string& label) = 0;
    // Runs `task` later from the event loop, outside the runtime's event that asked for it:
    // the runtime does not support a message loop (a dialog, the launcher) inside its events.
    // False when the loop takes no more work.
    virtual bool post(Task task) = 0;
    // The user's session ends (log-off, shutdown): the program has to be gone within the few
    // seconds that Windows gives, without asking anything.
    virtual void session_ending() = 0;
    // A page of `opener` asked for a window of its own origin (window.open, a link with a
    // target): a window made from `config` takes the runtime's new web view through `request`,
    // and completes `deferral` once it has (or could not). Nothing when the sink makes no
    // such windows.
    virtual Result<std::shared_ptr<Win32WebWindow>> open_page_window(
        const WindowConfig& config, ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
        ComPtr<ICoreWebView2Deferral> deferral) {
        (void)config;
        (void)request;
        deferral->Complete();
        return std::unexpected(Error{0, "no windows opened by pages here"});
    }

protected:
    ~WindowEventSink() = default;
};

// The name of the window class of every web-view window, but for frameless ones that keep
// the system's shadow: a class style is what gives a popup window its shadow.
inline constexpr const wchar_t* web_window_class = L"ShellWebWindow";
inline constexpr const wchar_t* shadowed_popup_window_class = L"ShellShadowedPopupWindow";

class Win32WebWindow : public std::enable_shared_from_this<Win32WebWindow> {
public:
    // Builds the native window, hidden, sized and placed for the monitor it lands on. Its web
    // view comes later, with attach_web_view. Fails on a definition that cannot become a
    // window (sizes out of range) or when the system refuses the window.
    static Result<std::shared_ptr<Win32WebWindow>> create(
        const WindowConfig& config, HICON icon, WindowEventSink& sink,
        const PageDialogTexts& dialog_texts = {}, const LoadFailureTexts& failure_texts = {});
    // Destroys the native window if it still exists, without telling the sink.
    ~Win32WebWindow();
    Win32WebWindow(const Win32WebWindow&) = delete;
    Win32WebWindow& operator=(const Win32WebWindow&) = delete;

    // Creates the web view in the window and loads `address` into it; requests of the
    // program's own scheme are answered from `assets`. The window is ready once the web
    // view exists (see when_web_view_ready); a failure goes to the sink.
    void attach_web_view(ICoreWebView2Environment* environment, std::string address,
                         std::shared_ptr<const AssetTable> assets);
    // As attach_web_view, for a window that a page asked for: the web view is handed to the
    // runtime through `request` (which loads the page's address itself, and relates the view
    // to its opener), then `deferral` completes. `address` is the opener's, whose origin the
    // window keeps to.
    void attach_requested_web_view(ICoreWebView2Environment* environment, std::string address,
                                   std::shared_ptr<const AssetTable> assets,
                                   ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
                                   ComPtr<ICoreWebView2Deferral> deferral);

    // Lets go of the web view, whose browser process has gone, without telling anyone; the
    // window waits for attach_web_view with a fresh environment, which loads its address again.
    void drop_web_view();

    // Shows the window when its definition asks for it to be visible.
    void show();
    // Runs `script` in the page without waiting for it or its result. While a page is still
    // loading (or the web view is still being made), the script waits for the load to end:
    // run earlier, it would act on a document about to be replaced and be lost.
    void evaluate_script(std::string script);
    // Has assistive technology speak `text` for the window (UI Automation's notification);
    // like a script, after the page has loaded.
    void announce(std::string text);
    // Whether the window is on screen, or will never be (hidden by definition, destroyed).
    [[nodiscard]] bool shown_or_never() const { return shown_ || destroyed_ || !visible_; }
    // Asks the window to close the way the user's close button does (a window that asks its
    // page first stays while the page's answer is pending, and when the user chooses to stay).
    void request_close();
    // Restores, raises and focuses the window. The activation token is a Linux notion; on
    // Windows the starting process allowed us the foreground instead.
    void present(std::string_view activation_token);
    // Destroys the window at once, telling the sink as a close by the user would.
    void destroy();
    // Runs `then(true)` once the web view exists, at once when it does already; `then(false)`
    // when the window goes away (or its web view fails) first.
    void when_web_view_ready(ShownHandler then);

    [[nodiscard]] HWND handle() const { return window_; }

private:
    Win32WebWindow(const WindowConfig& config, LogicalGeometry geometry, WindowEventSink& sink);

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
    void place_for_dpi(unsigned dpi, bool centre);
    [[nodiscard]] PhysicalSize outer_size(LogicalSize inner, unsigned dpi) const;
    void fit_web_view();
    void show_web_view(bool visible);
    // Follows the system's app theme: frame, background and the web view's own background.
    void apply_theme(AppTheme theme);
    void paint_background(HDC device) const;
    void focus_web_view();
    void web_view_created(ComPtr<ICoreWebView2Controller> controller);
    void web_view_creation_failed(HRESULT result);
    void apply_web_view_settings();
    void add_web_view_handlers();
    void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* request);
    void open_new_window_request(ICoreWebView2NewWindowRequestedEventArgs* request);
    // Whether a main-frame navigation goes on in the window; one that does not is cancelled
    // (and its address handed to the default program, when it is a web or mail address).
    bool keeps_main_frame_navigation(ICoreWebView2NavigationStartingEventArgs* navigation);
    // Hands a web or mail address to the program the user chose for it, from a task.
    void open_in_default_program(std::wstring_view uri);
    // Whether the main-frame navigation that ended failed because its server did not answer
    // (the window then shows its failure page in place of the page).
    bool show_failure_page_for(ICoreWebView2NavigationCompletedEventArgs* navigation);
    // The program's own page for `address`, which could not be shown for `reason`; a reload
    // goes to `address` again.
    void show_failure_page(const std::string& address, std::string_view reason);
    // Loads the failed address again, or the page, as the user's reload does.
    void reload_page();
    // Whether the key, with the modifiers held now, reloads the page.
    [[nodiscard]] bool reloads_page(UINT virtual_key) const;
    // A window of our own for a page's request of its own origin (about:blank included).
    void open_page_window(ICoreWebView2NewWindowRequestedEventArgs* request,
                          const std::string& address);
    // The config of a window opened by this window's page, with the request's features.
    [[nodiscard]] WindowConfig page_window_config(
        ICoreWebView2NewWindowRequestedEventArgs* request) const;
    // Hands the new web view over to the runtime's request, or lets the request go unanswered.
    void complete_new_window_request(bool handed_over);
    // The windows that this window's pages opened, when the user closes this one: each is asked
    // in turn, as this one is; a "stay" ends the close, and once they are gone this one closes.
    [[nodiscard]] bool close_page_windows_first();
    void page_window_gone();
    void page_window_stays();
    void close_by_user();
    void leave_navigation_started(ICoreWebView2NavigationStartingEventArgs* navigation);
    // Whether the navigation that ended decided the user's close (the window may be gone).
    bool leave_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* navigation);
    struct PageDialog;
    void page_dialog_opening(ICoreWebView2ScriptDialogOpeningEventArgs* request);
    void show_page_dialog(const PageDialog& dialog);
    void accelerator_key_pressed(ICoreWebView2AcceleratorKeyPressedEventArgs* key);
    // Whether the key, with the modifiers held now, is one of this window's ways out.
    [[nodiscard]] bool closes_window(UINT virtual_key) const;
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void take_dropped_files(HDROP drop);
    void page_load_finished();
    void run_ready_waiters(bool ready);
    [[nodiscard]] LRESULT answer_dpi_scaled_size(unsigned new_dpi, SIZE& outer) const;

    std::string label_;
    WindowConfig config_;
    LogicalGeometry geometry_;
    WindowEventSink& sink_;
    HWND window_ = nullptr;
    DWORD style_ = 0;
    DWORD extended_style_ = 0;
    bool visible_ = true;
    bool shown_ = false;
    // Decorated windows only: the splash paints its own background, frameless.
    std::optional<AppTheme> theme_;
    bool destroyed_ = false;

    ComPtr<ICoreWebView2Environment> environment_;
    bool creating_web_view_ = false;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> web_view_;
    std::shared_ptr<const AssetTable> assets_;
    std::string address_;
    // Only while it has a web view can the page be loaded.
    PageWaiters awaiting_page_;
    ShownWaiters awaiting_web_view_;
    std::optional<std::chrono::steady_clock::time_point> last_crash_reload_;
    PageDialogTexts dialog_texts_;
    std::optional<CloseCheck> close_check_;   // the page is asked whether it may close
    std::optional<UINT64> leave_navigation_;  // the navigation that leaves the page for closing
    bool leave_question_shown_ = false;

    // A window that keeps to its origin shows its own page when its page cannot be loaded.
    LoadFailureTexts failure_texts_;
    struct MainNavigation {
        UINT64 id = 0;
        std::string address;  // where it stands now (a redirect moves it)
    };
    std::optional<MainNavigation> main_navigation_;  // the last one that went on
    // The failure page was asked for, and its navigation (the next one) is ours to let pass.
    bool failure_page_requested_ = false;
    std::optional<UINT64> failure_page_navigation_;
    // The address that the failure page on show stands for: a reload goes there.
    std::optional<std::string> failed_address_;
    std::optional<UINT64> download_navigation_;  // a navigation that a download took over
    bool page_running_ = true;                   // false from a render process's end

    // A window that a page opened: the request waiting for its web view, and its opener.
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> new_window_request_;
    ComPtr<ICoreWebView2Deferral> new_window_deferral_;
    std::weak_ptr<Win32WebWindow> opener_;
    // The windows this one's pages opened, and whether the user's close waits for them.
    std::vector<std::weak_ptr<Win32WebWindow>> page_windows_;
    bool closing_after_page_windows_ = false;
};

}  // namespace brevix::shell::win32
