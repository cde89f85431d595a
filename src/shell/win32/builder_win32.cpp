// Building and running the application on Win32 + WebView2.

#include <objbase.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shobjidl.h>

#include <cstdio>
#include <string>

#include <atomic>

#include "platform/error_text.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "shell/builder.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/win32/runtime_win32.hpp"

namespace brevix::shell {

namespace {

// A start-up failure that the user must see although the program has no window to show it
// in: shown in a message box by exit_process, after the diagnostic has been written.
std::wstring& pending_fatal_notice() {
    static std::wstring notice;
    return notice;
}

// The message box's title, the product's name. Set at start, read only after.
std::wstring& fatal_notice_title() {
    static std::wstring title;
    return title;
}

}  // namespace

Result<int> Builder::run(BuiltinContext context) {
    // Before any window: the taskbar groups the windows, and the installer's shortcuts, by
    // this identifier instead of one it makes up from the executable's path, so that a pinned
    // shortcut and the running window are one button. Without it the windows still work.
    (void)::SetCurrentProcessExplicitAppUserModelID(
        platform::to_wide(context.config.identity.identifier).c_str());
    const std::string failure_head = startup_failure_head(context.config.texts);
    fatal_notice_title() = platform::to_wide(context.config.identity.product_name);
    // The manifest says nothing of DPI, so the process declares itself aware before any
    // window exists: sizes are then physical pixels, scaled by the shell itself.
    win32::become_dpi_aware();
    // Web views need a single-threaded apartment on the thread that owns their windows.
    if (const HRESULT result = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        FAILED(result)) {
        return std::unexpected(startup_failure(
            failure_head,
            "cannot initialise COM: " + platform::os_error_text(static_cast<int>(result)),
            static_cast<int>(result)));
    }
    const auto folder = executable_folder();
    if (!folder) {
        return std::unexpected(
            startup_failure(failure_head, folder.error().message, folder.error().code));
    }
    auto loader = win32::load_webview2_loader(*folder);
    if (!loader && !win32::means_runtime_missing(
                       HRESULT_FROM_WIN32(static_cast<DWORD>(loader.error().code)))) {
        // There, but unusable (damaged, of another architecture): nothing to install.
        return std::unexpected(
            startup_failure(failure_head, loader.error().message, loader.error().code));
    }
    if (!loader) {
        const std::string message =
            win32::missing_runtime_message(context.config.texts, loader.error().message);
        pending_fatal_notice() = platform::to_wide(message);
        return std::unexpected(startup_failure(failure_head, message, loader.error().code));
    }
    auto runtime = win32::Win32Runtime::create(std::move(context), setup_, listener_, *loader);
    if (!runtime) {
        return std::unexpected(
            startup_failure(failure_head, runtime.error().message, runtime.error().code));
    }
    auto outcome = (*runtime)->run_event_loop();
    if (!outcome && (*runtime)->fatal_notice()) {
        pending_fatal_notice() = platform::to_wide(*(*runtime)->fatal_notice());
    }
    if (!outcome && (*runtime)->web_view_runtime_missing()) {
        pending_fatal_notice() = platform::to_wide(outcome.error().message);
        return std::unexpected(
            startup_failure(failure_head, outcome.error().message, outcome.error().code));
    }
    return outcome;
}

void exit_process(int status) {
    // The first exit is the one carried out. The supervisor thread may ask for its own while
    // a fatal notice waits for the user; it waits here until the process ends, rather than
    // ending it under the notice with another status.
    static std::atomic_flag exiting;
    if (exiting.test_and_set()) {
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
    (void)platform::end_contained_processes(children_end_limit);
    if (const std::wstring& notice = pending_fatal_notice(); !notice.empty()) {
        // The event loop stops without taking the quit message that ended it; left in the
        // queue, it would end the message box's own loop at once, before anyone saw it.
        MSG quit{};
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        ::MessageBoxW(nullptr, notice.c_str(), fatal_notice_title().c_str(),
                      MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    // Other threads may still use objects whose destructors would run at a normal exit.
    ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace brevix::shell
