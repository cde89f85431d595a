#pragma once
// The Win32 + WebView2 window shell behind the application handle: the message loop on the
// thread that runs it, a message-only window whose messages wake it for posted tasks, and one
// web-view environment; the live windows by label and the task queue are WebWindowRuntime's.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/builder.hpp"
#include "shell/runtime.hpp"
#include "shell/web_window_runtime.hpp"
#include "shell/win32/webview2_win32.hpp"
#include "shell/win32/webview2_loader_win32.hpp"
#include "shell/win32/window_win32.hpp"

namespace brevix::shell::win32 {

class Win32Runtime final
    : public WebWindowRuntime<Win32Runtime, WindowEventSink, std::shared_ptr<Win32WebWindow>> {
public:
    // Prepares the shell on the calling thread, which becomes the event-loop thread and must
    // have entered a single-threaded COM apartment. `loader` makes the web-view environment;
    // an empty one makes windows without web views (for tests of the windows alone).
    static Result<std::shared_ptr<Win32Runtime>> create(BuiltinContext context, SetupHook setup,
                                                        WindowEventListener listener,
                                                        std::optional<WebView2Loader> loader);
    ~Win32Runtime() override;

    // Whether the loop ended because no WebView2 runtime could be found.
    [[nodiscard]] bool web_view_runtime_missing() const { return runtime_missing_; }
    // What the user must be shown before the program ends, when the loop ended because the
    // web views failed: a GUI program's standard error reaches nobody.
    [[nodiscard]] const std::optional<std::string>& fatal_notice() const { return fatal_notice_; }

    Result<void> create_window_now(const WindowConfig& config) override;
    void when_shown(std::string_view label, ShownHandler then) override;

    void window_destroyed(const std::string& label) override;
    bool web_view_failed(const std::string& label, HRESULT result) override;
    void session_ending() override;
    void web_view_browser_gone(const std::string& label) override;
    Result<std::shared_ptr<Win32WebWindow>> open_page_window(
        const WindowConfig& config, ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
        ComPtr<ICoreWebView2Deferral> deferral) override;

    // The live window labelled `label`, for tests that look at the native window.
    [[nodiscard]] HWND native_window(std::string_view label) const;

private:
    Win32Runtime(BuiltinContext context, SetupHook setup, WindowEventListener listener,
                 std::optional<WebView2Loader> loader);

    static LRESULT CALLBACK message_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam);
    void start();
    void start_environment();
    void environment_ready(HRESULT result, ICoreWebView2Environment* environment);
    void environment_failed(HRESULT result);
    // Whether a failure with `result` is tried again, with a fresh environment after a pause.
    bool retry_busy_data_folder(HRESULT result);
    void end_with_web_view_failure(std::string cause, HRESULT result);
    int run_toolkit_loop() override;
    void release_toolkit() override;
    bool wake_event_loop() override;
    void quit_event_loop() override;
    std::string address_of(const WindowConfig& config) const;

    std::optional<WebView2Loader> loader_;
    std::shared_ptr<const AssetTable> assets_;
    HICON icon_ = nullptr;
    HWND message_window_ = nullptr;
    std::filesystem::path data_dir_;

    // Only touched on the event-loop thread.
    ComPtr<ICoreWebView2Environment> environment_;
    std::map<std::string, std::string, std::less<>> addresses_;
    // Windows made at start, before anyone could be told of a failure, and windows whose web
    // view is made again in a new browser process: their web view failing is fatal. One made
    // later fails its own creation instead.
    std::set<std::string, std::less<>> configured_windows_;
    bool browser_gone_ = false;
    bool runtime_missing_ = false;
    bool data_folder_retried_ = false;
    // A new browser process is being started for the windows, after the last one ended.
    bool restarting_browser_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_browser_restart_;
    std::optional<std::string> fatal_notice_;
};

// The message shown, and written, when no WebView2 runtime can be used: the product's words
// for it, then the cause in brackets.
std::string missing_runtime_message(const ShellTexts& texts, std::string_view cause);

// The notice shown, titled with the product's name, when the web views fail for good.
std::string web_view_failure_message(const ShellTexts& texts, std::string_view cause);

// Whether a failure to create the web-view environment means that no runtime (or no loader)
// is installed, which the user can mend, rather than a fault of an installed one.
[[nodiscard]] bool means_runtime_missing(HRESULT result);

}  // namespace brevix::shell::win32
