#include "shell/win32/runtime_win32.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <variant>

#include "platform/error_text.hpp"
#include "platform/wide_text.hpp"
#include "shell/instance_server.hpp"
#include "shell/web_view_policy.hpp"
#include "shell/asset_addresses.hpp"
#include "shell/win32/environment_options_win32.hpp"

namespace brevix::shell {
namespace win32 {

namespace {

constexpr UINT run_task_message = WM_APP + 1;
constexpr UINT start_message = WM_APP + 2;
constexpr UINT_PTR retry_environment_timer = 1;
// The browser process of a previous run that still holds the data folder is usually gone
// within this.
constexpr UINT data_folder_retry_pause_ms = 1000;
constexpr const wchar_t* message_window_class = L"ShellMessageWindow";
// The system's text of an HRESULT with the code in the hexadecimal form it is documented in.
std::string hresult_text(HRESULT result) {
    std::string text = platform::os_error_text(static_cast<int>(result));
    if (const auto code = text.rfind(" (os error "); code != std::string::npos) {
        text.resize(code);
    }
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08lx", static_cast<unsigned long>(result));
    return text + " (HRESULT " + hex.data() + ")";
}

// %LOCALAPPDATA%\<identifier>, where the web views keep cookies, storage and caches.
Result<std::filesystem::path> web_data_dir(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of("\\/:*?\"<>|") != std::string_view::npos) {
        return fail("the application identifier \"" + std::string(identifier) +
                    "\" cannot name a folder");
    }
    PWSTR local_app_data = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local_app_data);
    std::filesystem::path folder;
    if (SUCCEEDED(result)) {
        folder = std::filesystem::path(local_app_data) / platform::to_wide(identifier);
    }
    ::CoTaskMemFree(local_app_data);
    if (FAILED(result)) {
        return fail("cannot find the local application data folder: " + hresult_text(result),
                    static_cast<int>(result));
    }
    return folder;
}

// A copy of the configured RGBA icon as a Windows icon, or none when the configuration has
// none.
Result<HICON> icon_from_rgba(const RgbaImage& image) {
    const auto given = window_icon_given(image);
    if (!given) {
        return std::unexpected(given.error());
    }
    if (!*given) {
        return nullptr;
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (colour == nullptr || bits == nullptr) {
        return fail("cannot make the window icon's bitmap");
    }
    auto* pixels = static_cast<std::uint8_t*>(bits);
    for (std::size_t index = 0; index < image.pixels.size(); index += 4) {
        pixels[index + 0] = image.pixels[index + 2];  // blue
        pixels[index + 1] = image.pixels[index + 1];
        pixels[index + 2] = image.pixels[index + 0];  // red
        pixels[index + 3] = image.pixels[index + 3];
    }
    // All clear: the alpha channel alone says what shows. Rows of a monochrome bitmap are
    // whole 16-bit words; without bits of its own, the mask's would be undefined.
    const std::vector<std::uint8_t> clear_mask((image.width + 15) / 16 * 2 * image.height, 0);
    HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1,
                                  1, clear_mask.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    if (icon == nullptr) {
        return fail("cannot make the window icon");
    }
    return icon;
}

}  // namespace

std::string missing_runtime_message(const ShellTexts& texts, std::string_view cause) {
    return texts.missing_web_runtime + " (" + std::string(cause) + ")";
}

std::string web_view_failure_message(const ShellTexts& texts, std::string_view cause) {
    return texts.web_runtime_failed + " (" + std::string(cause) + ")";
}

bool means_runtime_missing(HRESULT result) {
    switch (result) {
        case HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED):
        case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
        case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND):
        case HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND):
        case HRESULT_FROM_WIN32(ERROR_DLL_NOT_FOUND):
            return true;
        default:
            return false;
    }
}

Result<std::shared_ptr<Win32Runtime>> Win32Runtime::create(BuiltinContext context, SetupHook setup,
                                                           WindowEventListener listener,
                                                           std::optional<WebView2Loader> loader) {
    auto data_dir = web_data_dir(context.config.identity.identifier);
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    auto icon = icon_from_rgba(context.config.default_window_icon);
    if (!icon) {
        return std::unexpected(icon.error());
    }
    static const ATOM message_class = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &message_window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = message_window_class;
        return ::RegisterClassExW(&window_class);
    }();
    if (message_class == 0) {
        const int error = platform::last_os_error();
        return fail(
            "registering the message window class failed: " + platform::os_error_text(error),
            error);
    }
    std::shared_ptr<Win32Runtime> runtime(
        new Win32Runtime(std::move(context), std::move(setup), std::move(listener), loader));
    runtime->icon_ = *icon;
    runtime->data_dir_ = std::move(*data_dir);
    runtime->message_window_ =
        ::CreateWindowExW(0, message_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          ::GetModuleHandleW(nullptr), nullptr);
    if (runtime->message_window_ == nullptr) {
        const int error = platform::last_os_error();
        return fail("creating the message window failed: " + platform::os_error_text(error), error);
    }
    ::SetWindowLongPtrW(runtime->message_window_, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(runtime.get()));
    return runtime;
}

Win32Runtime::Win32Runtime(BuiltinContext context, SetupHook setup, WindowEventListener listener,
                           std::optional<WebView2Loader> loader)
    : WebWindowRuntime(std::move(context), std::move(setup), std::move(listener)),
      loader_(loader),
      assets_(std::make_shared<const AssetTable>(context_.assets)) {}

Win32Runtime::~Win32Runtime() {
    if (message_window_ != nullptr) {
        ::SetWindowLongPtrW(message_window_, GWLP_USERDATA, 0);
        ::DestroyWindow(message_window_);
    }
    if (icon_ != nullptr) {
        ::DestroyIcon(icon_);
    }
}

LRESULT CALLBACK Win32Runtime::message_window_procedure(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
    auto* runtime = reinterpret_cast<Win32Runtime*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (runtime == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
        case run_task_message:
            runtime->run_next_task();
            return 0;
        case start_message:
            runtime->guarded([&] { runtime->start(); });
            return 0;
        case WM_TIMER:
            if (wparam == retry_environment_timer) {
                ::KillTimer(window, retry_environment_timer);
                runtime->guarded([&] {
                    if (!runtime->ending()) {
                        runtime->start_environment();
                    }
                });
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

int Win32Runtime::run_toolkit_loop() {
    ::PostMessageW(message_window_, start_message, 0, 0);
    MSG message{};
    while (!ending() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void Win32Runtime::start() {
    start_environment();
    if (ending()) {
        return;
    }
    for (const WindowConfig& config : context_.config.windows) {
        if (config.create_at_start) {
            configured_windows_.insert(config.label);
        }
    }
    start_application();
}

void Win32Runtime::start_environment() {
    if (!loader_) {
        return;
    }
    const auto options = make_environment_options(platform::to_wide(app_scheme));
    std::weak_ptr<Win32Runtime> weak = weak_from_this();
    const HRESULT started = loader_->create_environment(
        nullptr, data_dir_.c_str(), options.Get(),
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (const auto runtime = weak.lock()) {
                    runtime->guarded([&] { runtime->environment_ready(result, environment); });
                }
                return S_OK;
            })
            .Get());
    if (FAILED(started)) {
        // Without a runtime the loader fails at once, with "file not found" (0x80070002).
        environment_failed(started);
    }
}

void Win32Runtime::environment_failed(HRESULT result) {
    if (means_runtime_missing(result)) {
        runtime_missing_ = true;
        end_loop(fail(missing_runtime_message(context_.config.texts, hresult_text(result)),
                      static_cast<int>(result)));
        return;
    }
    if (retry_busy_data_folder(result)) {
        return;
    }
    end_with_web_view_failure("cannot create the web-view environment: " + hresult_text(result),
                              result);
}

bool Win32Runtime::retry_busy_data_folder(HRESULT result) {
    // The data folder is still held by the browser process of a run that is ending (a start
    // right after an exit, as the one-instance hand-over makes common): once, a little later,
    // a fresh environment gets it.
    if (result != HRESULT_FROM_WIN32(ERROR_BUSY) || data_folder_retried_ || ending()) {
        return false;
    }
    data_folder_retried_ = true;
    environment_.Reset();
    return ::SetTimer(message_window_, retry_environment_timer, data_folder_retry_pause_ms,
                      nullptr) != 0;
}

void Win32Runtime::end_with_web_view_failure(std::string cause, HRESULT result) {
    fatal_notice_ = web_view_failure_message(context_.config.texts, cause);
    end_loop(fail(std::move(cause), static_cast<int>(result)));
}

void Win32Runtime::environment_ready(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        environment_failed(FAILED(result) ? result : E_FAIL);
        return;
    }
    environment_ = environment;
    restarting_browser_ = false;
    // Windows made meanwhile, and those whose web view waits for this environment. A web view
    // that fails at once takes its window out of the registry: walked by label.
    for (const std::string& label : window_labels()) {
        if (Win32WebWindow* window = find_window(label)) {
            window->attach_web_view(environment_.Get(), addresses_[label], assets_);
        }
    }
}

bool Win32Runtime::web_view_failed(const std::string& label, HRESULT result) {
    if (retry_busy_data_folder(result)) {
        return true;
    }
    if (configured_windows_.contains(label)) {
        end_with_web_view_failure(
            "cannot create the web view of the window \"" + label + "\": " + hresult_text(result),
            result);
        return false;
    }
    // The creator learns of it as its creation's failure (see when_shown); the window never
    // was, so it goes without events. It lives on until its caller has returned.
    addresses_.erase(label);
    if (auto window = remove_window(label)) {
        post([window = std::move(window)] {});
    }
    if (!has_windows()) {
        end_loop(0);
    }
    return false;
}

void Win32Runtime::web_view_browser_gone(const std::string& label) {
    // Every web view reports it; the first report decides.
    if (ending() || browser_gone_ || restarting_browser_) {
        return;
    }
    // The host recreates its web views in a new browser process, and the pages' servers still run:
    // the windows load their addresses again. Only a process that keeps ending is given up.
    const auto now = std::chrono::steady_clock::now();
    if (loader_ && may_reload_after_crash(last_browser_restart_, now)) {
        last_browser_restart_ = now;
        restarting_browser_ = true;
        for (const auto& [open, window] : open_windows()) {
            // Its web view failing now leaves a window that was on screen without one.
            configured_windows_.insert(open);
            window->drop_web_view();
        }
        environment_.Reset();
        start_environment();
        return;
    }
    browser_gone_ = true;
    // The windows are useless now. They are destroyed as if the user had closed them, so
    // that the listener ends what their destruction ends (what the product ties to them).
    for (const std::string& open : window_labels()) {
        if (Win32WebWindow* window = find_window(open)) {
            window->destroy();
        }
    }
    end_with_web_view_failure(
        "the web views' browser process has ended (reported by the window \"" + label + "\")",
        HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

void Win32Runtime::session_ending() {
    // Windows ends the process soon after this message returns; the child processes go
    // with the program at once (their job), rather than through the orderly stop, which could
    // take longer than Windows waits.
    exit_immediately(0);
}

void Win32Runtime::quit_event_loop() {
    ::PostQuitMessage(0);
}

void Win32Runtime::release_toolkit() {
    // The message window goes with the runtime, and with it any wake still queued.
    environment_.Reset();
}

bool Win32Runtime::wake_event_loop() {
    // A full message queue (ten thousand messages) leaves the tasks queued for the next post.
    return ::PostMessageW(message_window_, run_task_message, 0, 0) != FALSE;
}

std::string Win32Runtime::address_of(const WindowConfig& config) const {
    if (const auto* page = std::get_if<AppPage>(&config.content)) {
        return app_page_uri(page->path);
    }
    return std::get<ExternalUrl>(config.content).url;
}

Result<void> Win32Runtime::create_window_now(const WindowConfig& config) {
    if (auto allowed = window_may_be_made(config.label); !allowed) {
        return allowed;
    }
    auto window = Win32WebWindow::create(config, icon_, *this, context_.config.texts.page_dialogs,
                                         context_.config.texts.load_failure);
    if (!window) {
        return fail(window_failure(config.label, window.error().message), window.error().code);
    }
    std::shared_ptr<Win32WebWindow> created = std::move(*window);
    add_window(config.label, created);
    addresses_[config.label] = address_of(config);
    if (environment_) {
        created->attach_web_view(environment_.Get(), addresses_[config.label], assets_);
        if (find_window(config.label) != created.get()) {
            return fail(window_failure(config.label, "its web view could not be made"));
        }
    }
    created->show();
    return {};
}

// Registered as any window is, so that the application's handle and its events know it; its
// web view is the runtime's new one for the page's request, not one loading an address.
Result<std::shared_ptr<Win32WebWindow>> Win32Runtime::open_page_window(
    const WindowConfig& config, ComPtr<ICoreWebView2NewWindowRequestedEventArgs> request,
    ComPtr<ICoreWebView2Deferral> deferral) {
    const auto refuse = [&](std::string why) -> Result<std::shared_ptr<Win32WebWindow>> {
        deferral->Complete();
        return fail(window_failure(config.label, std::move(why)));
    };
    if (!environment_ || browser_gone_) {
        return refuse("the application has no web views");
    }
    if (auto allowed = window_may_be_made(config.label); !allowed) {
        deferral->Complete();
        return std::unexpected(allowed.error());
    }
    auto window = Win32WebWindow::create(config, icon_, *this, context_.config.texts.page_dialogs,
                                         context_.config.texts.load_failure);
    if (!window) {
        return refuse(window.error().message);
    }
    std::shared_ptr<Win32WebWindow> created = std::move(*window);
    add_window(config.label, created);
    addresses_[config.label] = address_of(config);
    created->attach_requested_web_view(environment_.Get(), addresses_[config.label], assets_,
                                       std::move(request), std::move(deferral));
    if (find_window(config.label) != created.get()) {
        return fail(window_failure(config.label, "its web view could not be made"));
    }
    created->show();
    return created;
}

HWND Win32Runtime::native_window(std::string_view label) const {
    const Win32WebWindow* window = find_window(label);
    return window == nullptr ? nullptr : window->handle();
}

void Win32Runtime::when_shown(std::string_view label, ShownHandler then) {
    // ShowWindow puts a window on screen before it returns, and windows are shown as they are
    // made: by the time anyone asks, the window is on screen, hidden by definition, or gone.
    // What it still waits for is its web view: a window whose web view fails is no window.
    Win32WebWindow* window = find_window(label);
    if (window != nullptr && !ending() && loader_) {
        window->when_web_view_ready(std::move(then));
        return;
    }
    const bool shown = window != nullptr && !ending();
    guarded([&] { then(shown); });
}

void Win32Runtime::window_destroyed(const std::string& label) {
    // Gone from every lookup before the listener hears of it. The window object itself stays
    // alive until its message handler has returned.
    std::shared_ptr<Win32WebWindow> keep_until_return = remove_window(label);
    addresses_.erase(label);
    window_event(label, WindowEventKind::destroyed);
    if (!has_windows() && !browser_gone_) {
        end_loop(0);
    }
    // Dropped after its own message handler has returned.
    if (keep_until_return) {
        post([window = std::move(keep_until_return)] {});
    }
}

}  // namespace win32

Result<std::filesystem::path> web_data_folder(std::string_view identifier) {
    return win32::web_data_dir(identifier);
}

}  // namespace brevix::shell
