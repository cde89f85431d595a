// The Win32 window shell: where windows go at any DPI, the program's own page addresses, the
// real splash window (without a web view) on a real display, and the whole program against the
// stand-in WebView2 runtime.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "builtin_config.hpp"
#include "platform/wide_text.hpp"
#include "shell/win32/browser_keys_win32.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/win32/load_failure_win32.hpp"
#include "shell/win32/prompt_dialog_win32.hpp"
#include "shell/win32/runtime_win32.hpp"
#include "shell/win32/theme_win32.hpp"
#include "shell/win32/window_placement_win32.hpp"
#include "shell/win32/window_win32.hpp"
#include "windows_test_support.hpp"

namespace brevix::shell::win32 {
namespace {

// What the user does in the prompt, played from a timer that the dialog's own loop runs.
struct PromptAnswer {
    const wchar_t* typed = nullptr;  // nothing: the default text stays
    int button = IDOK;
    std::wstring seen_default;
    bool answered = false;
};
PromptAnswer prompt_answer;

void CALLBACK answer_prompt(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = ::FindWindowW(L"#32770", L"Brevix");
    if (dialog == nullptr || prompt_answer.answered) {
        return;
    }
    prompt_answer.answered = true;
    ::KillTimer(nullptr, timer);
    std::wstring text(64, L'\0');
    text.resize(static_cast<std::size_t>(::GetDlgItemTextW(
        dialog, prompt_text_field_id, text.data(), static_cast<int>(text.size()))));
    prompt_answer.seen_default = text;
    if (prompt_answer.typed != nullptr) {
        ::SetDlgItemTextW(dialog, prompt_text_field_id, prompt_answer.typed);
    }
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(prompt_answer.button, BN_CLICKED), 0);
}

TEST(WindowsPageDialogs, APromptGivesTheTextTypedOnOkAndNothingOnCancel) {
    struct Case {
        const wchar_t* typed;
        int button;
        std::optional<std::wstring> answer;
    };
    const Case cases[] = {
        {L"筆記 two", IDOK, L"筆記 two"},
        {nullptr, IDOK, L"draft"},  // the page's default text, untouched
        {L"", IDOK, L""},           // an empty answer is no cancel
        {L"typed", IDCANCEL, std::nullopt},
    };
    for (const Case& c : cases) {
        prompt_answer = PromptAnswer{c.typed, c.button, {}, false};
        ASSERT_NE(::SetTimer(nullptr, 0, 20, &answer_prompt), 0U);
        const auto answer = ask_for_text(nullptr, {.title = L"Brevix",
                                                   .message = L"Name?",
                                                   .default_text = L"draft",
                                                   .ok = L"確定",
                                                   .cancel = L"取消"});
        EXPECT_TRUE(prompt_answer.answered);
        EXPECT_EQ(prompt_answer.seen_default, L"draft");
        EXPECT_EQ(answer, c.answer) << (c.typed != nullptr ? platform::from_wide(c.typed) : "");
    }
}

TEST(WindowsPlacement, LogicalSizesScaleWithDpi) {
    EXPECT_EQ(to_physical({420, 280}, 96), (PhysicalSize{420, 280}));
    EXPECT_EQ(to_physical({420, 280}, 144), (PhysicalSize{630, 420}));
    EXPECT_EQ(to_physical({1360, 880}, 120), (PhysicalSize{1700, 1100}));
    EXPECT_EQ(to_physical({960, 640}, 192), (PhysicalSize{1920, 1280}));
}

// The web view does a browser's keys itself; the program takes only the ways out.
TEST(WindowsKeys, OnlyTheWaysOutCloseAWindow) {
    struct Case {
        UINT key;
        bool ctrl, shift, alt;
        WindowKeys keys;
        bool closes;
    };
    const std::vector<Case> cases = {
        {VK_ESCAPE, false, false, false, WindowKeys::dismiss, true},
        {VK_ESCAPE, false, false, false, WindowKeys::browser, false},
        {'W', true, false, false, WindowKeys::browser, true},
        {'Q', true, false, false, WindowKeys::browser, true},
        {'W', true, false, false, WindowKeys::dismiss, false},
        {'W', false, false, false, WindowKeys::browser, false},
        {'W', true, true, false, WindowKeys::browser, false},
        {VK_F5, false, false, false, WindowKeys::browser, false},
        {'F', true, false, false, WindowKeys::browser, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_closes_window(c.key, c.ctrl, c.shift, c.alt, c.keys), c.closes)
            << "key " << c.key << (c.ctrl ? " ctrl" : "") << (c.shift ? " shift" : "")
            << (c.keys == WindowKeys::dismiss ? " in the splash" : "");
    }
}

// The reloads that the failure page takes for itself; a window that only waits to be sent
// away has none.
TEST(WindowsKeys, ReloadKeys) {
    struct Case {
        UINT key;
        bool ctrl, shift, alt;
        WindowKeys keys;
        bool reloads;
    };
    const std::vector<Case> cases = {
        {VK_F5, false, false, false, WindowKeys::browser, true},
        {VK_F5, true, false, false, WindowKeys::browser, true},
        {'R', true, false, false, WindowKeys::browser, true},
        {'R', true, true, false, WindowKeys::browser, true},
        {'R', false, false, false, WindowKeys::browser, false},
        {VK_F5, false, false, true, WindowKeys::browser, false},
        {VK_F5, false, false, false, WindowKeys::dismiss, false},
        {'W', true, false, false, WindowKeys::browser, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_reloads_page(c.key, c.ctrl, c.shift, c.alt, c.keys), c.reloads)
            << "key " << c.key << (c.ctrl ? " ctrl" : "") << (c.shift ? " shift" : "")
            << (c.alt ? " alt" : "");
    }
}

// Only a server that did not answer gets the failure page: a cancelled navigation (ours, the
// user's, a newer one's) or a bad certificate keeps the runtime's own handling.
TEST(WindowsLoadFailure, OnlyAServerThatDidNotAnswerCounts) {
    for (const auto status :
         {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
          COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET,
          COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT,
          COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED,
          COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
          COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE}) {
        const auto reason = server_not_answering_reason(status);
        ASSERT_TRUE(reason) << status;
        EXPECT_FALSE(reason->empty());
    }
    for (const auto status :
         {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
          COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
          COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED,
          COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE}) {
        EXPECT_FALSE(server_not_answering_reason(status)) << status;
    }
}

TEST(WindowsPlacement, PhysicalSizesBackToLogical) {
    EXPECT_EQ(to_logical({630, 420}, 144), (LogicalSize{420, 280}));
    EXPECT_EQ(to_logical({1700, 1100}, 120), (LogicalSize{1360, 880}));
    EXPECT_EQ(to_physical(to_logical({1701, 1099}, 120), 120), (PhysicalSize{1701, 1099}));
}

TEST(WindowsWebViewEnvironment, OnlyAMissingRuntimeOrLoaderCountsAsMissing) {
    struct Case {
        HRESULT result;
        bool missing;
    };
    const Case cases[] = {
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true},  // no runtime installed
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), true},
        {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), true},  // the loader DLL is not there
        {HRESULT_FROM_WIN32(ERROR_DLL_NOT_FOUND), true},
        {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), true},  // being removed, or half gone
        {HRESULT_FROM_WIN32(ERROR_BUSY), false},           // the data folder, which a retry may get
        {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false},  // a data folder it may not use
        {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), false},
        {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false},  // 0x8007139F
        {E_FAIL, false},
        {E_OUTOFMEMORY, false},
        {S_OK, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(means_runtime_missing(c.result), c.missing)
            << std::hex << static_cast<unsigned long>(c.result);
    }
}

TEST(WindowsPlacement, CentredInTheWorkAreaAndKeptReachable) {
    EXPECT_EQ(centred_in({420, 280}, {0, 0, 1600, 1000}), (PhysicalRect{590, 360, 1010, 640}));
    // A work area that does not start at the origin (a taskbar on the left, a second monitor).
    EXPECT_EQ(centred_in({400, 200}, {1920, 40, 3840, 1080}), (PhysicalRect{2680, 460, 3080, 660}));
    // Larger than the area: the top-left corner stays on it.
    EXPECT_EQ(centred_in({2000, 1200}, {100, 50, 1700, 1000}), (PhysicalRect{100, 50, 2100, 1250}));
}

TEST(WindowsPlacement, RefusesUnusableSizes) {
    WindowConfig config;
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    for (const LogicalSize size :
         {LogicalSize{0, 10}, LogicalSize{-1, 10}, LogicalSize{nan, 10}, LogicalSize{1e9, 10}}) {
        config.inner_size = size;
        EXPECT_FALSE(check_logical_geometry(config)) << size.width;
    }
    config.inner_size = {800, 600};
    config.min_inner_size = LogicalSize{900, 100};
    config.max_inner_size = LogicalSize{850, 700};
    EXPECT_FALSE(check_logical_geometry(config));
    config.max_inner_size.reset();
    const auto kept = check_logical_geometry(config);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->inner, (LogicalSize{900, 600}));  // kept within the minimum
}

class CountingSink final : public WindowEventSink {
public:
    void window_event(const std::string&, WindowEventKind kind) override {
        if (kind == WindowEventKind::close_requested) {
            ++close_requests;
        }
    }
    void window_destroyed(const std::string&) override { ++destroyed; }
    void files_dropped(const std::string&, std::vector<std::string> paths) override {
        dropped.push_back(std::move(paths));
    }
    bool web_view_failed(const std::string&, HRESULT) override { return false; }
    void web_view_browser_gone(const std::string&) override {}
    void session_ending() override {}
    bool post(Task task) override {
        tasks.push_back(std::move(task));
        return true;
    }
    std::vector<Task> tasks;
    int close_requests = 0;
    int destroyed = 0;
    std::vector<std::vector<std::string>> dropped;
};

// What the shell hands a window when files are dropped on it: a DROPFILES block with the
// paths one after the other, each ended by a null, and one more null at the end.
HDROP make_drop(const std::vector<std::wstring>& paths) {
    std::wstring list;
    for (const std::wstring& path : paths) {
        list += path;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
    auto* header = static_cast<DROPFILES*>(::GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(),
                list.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

void pump_messages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// The frame that AdjustWindowRectEx gives at the system's DPI, scaled for another monitor.
TEST(WindowsDpi, FrameScalesWithTheDpi) {
    const RECT client{0, 0, 1360, 880};
    const RECT adjusted{-8, -31, 1368, 888};  // an ordinary frame and title bar at 96 DPI
    struct Case {
        UINT from;
        UINT to;
        RECT expected;
    };
    const Case cases[] = {
        {96, 96, adjusted},
        {96, 144, {-12, -47, 1372, 892}},  // 31 * 1.5 = 46.5, rounded away
        {96, 192, {-16, -62, 1376, 896}},
        {192, 96, {-4, -16, 1364, 884}},
    };
    for (const Case& c : cases) {
        const RECT scaled = with_scaled_frame(client, adjusted, c.from, c.to);
        EXPECT_EQ(std::tie(scaled.left, scaled.top, scaled.right, scaled.bottom),
                  std::tie(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
            << c.from << " to " << c.to;
    }
}

// Which way the process declares itself DPI aware, by what the system offers.
namespace declared {
std::vector<std::string> calls;
bool context_accepted = true;
BOOL WINAPI set_context(DPI_AWARENESS_CONTEXT) {
    calls.emplace_back("per-monitor v2");
    return context_accepted ? TRUE : FALSE;
}
HRESULT WINAPI set_awareness(PROCESS_DPI_AWARENESS awareness) {
    calls.emplace_back(awareness == PROCESS_PER_MONITOR_DPI_AWARE ? "per-monitor" : "other");
    return S_OK;
}
BOOL WINAPI set_aware() {
    calls.emplace_back("system");
    return TRUE;
}
}  // namespace declared

TEST(WindowsDpi, AwarenessFallsBackToWhatTheSystemHas) {
    struct Case {
        const char* name;
        DpiFunctions functions;
        bool context_accepted;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Windows 10 1703 and later",
         {.set_process_awareness_context = declared::set_context,
          .set_process_awareness = declared::set_awareness,
          .set_process_aware = declared::set_aware},
         true,
         {"per-monitor v2"}},
        {"refused (declared already)",
         {.set_process_awareness_context = declared::set_context,
          .set_process_awareness = declared::set_awareness,
          .set_process_aware = declared::set_aware},
         false,
         {"per-monitor v2", "per-monitor"}},
        {"Windows 8.1 to 10 1607",
         {.set_process_awareness = declared::set_awareness,
          .set_process_aware = declared::set_aware},
         true,
         {"per-monitor"}},
        {"before 8.1", {.set_process_aware = declared::set_aware}, true, {"system"}},
    };
    for (const Case& c : cases) {
        declared::calls.clear();
        declared::context_accepted = c.context_accepted;
        become_dpi_aware(c.functions);
        EXPECT_EQ(declared::calls, c.calls) << c.name;
    }
}

// Without the functions of Windows 10 1607, a window's DPI and frame come out as with them.
TEST(WindowsDpi, FallbacksAgreeWithTheNewerFunctions) {
    if (::GetSystemMetrics(SM_CXSCREEN) == 0) {
        GTEST_SKIP() << "no display";
    }
    const DpiFunctions& system = DpiFunctions::of_system();
    ASSERT_NE(system.dpi_for_window, nullptr) << "this system has GetDpiForWindow";
    ASSERT_NE(system.adjust_window_rect_for_dpi, nullptr);
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                          nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const UINT dpi = system.dpi_for_window(window);

    DpiFunctions without_1607 = system;
    without_1607.dpi_for_window = nullptr;
    without_1607.adjust_window_rect_for_dpi = nullptr;
    EXPECT_EQ(dpi_for_window(window, without_1607), dpi) << "through the monitor (8.1)";
    DpiFunctions without_shcore = without_1607;
    without_shcore.dpi_for_monitor = nullptr;
    EXPECT_EQ(dpi_for_window(window, without_shcore), dpi) << "through the screen";
    ::DestroyWindow(window);

    // At the system's DPI the fallback is the system's own frame; at any other it is that
    // frame scaled. (Real Windows scales its frame metrics about linearly; Wine's own
    // AdjustWindowRectExForDpi does not, so the two are compared where they must agree.)
    const DWORD style = WS_OVERLAPPEDWINDOW;
    const RECT client{0, 0, 1360, 880};
    RECT newer = client;
    ASSERT_TRUE(adjust_window_rect_for_dpi(&newer, style, FALSE, WS_EX_APPWINDOW, dpi, system));
    RECT fallback = client;
    ASSERT_TRUE(
        adjust_window_rect_for_dpi(&fallback, style, FALSE, WS_EX_APPWINDOW, dpi, without_1607));
    EXPECT_EQ(std::tie(fallback.left, fallback.top, fallback.right, fallback.bottom),
              std::tie(newer.left, newer.top, newer.right, newer.bottom));
    EXPECT_LT(newer.top, client.top) << "a frame with a title bar";
    for (const UINT at : {dpi * 3 / 2, dpi * 2}) {
        RECT scaled = client;
        ASSERT_TRUE(
            adjust_window_rect_for_dpi(&scaled, style, FALSE, WS_EX_APPWINDOW, at, without_1607));
        const RECT expected = with_scaled_frame(client, newer, dpi, at);
        EXPECT_EQ(std::tie(scaled.left, scaled.top, scaled.right, scaled.bottom),
                  std::tie(expected.left, expected.top, expected.right, expected.bottom))
            << at;
    }
}

// The splash window as the built-in configuration declares it: 420x280 inside at 96 DPI,
// centred on the work area, no frame or title bar, above other windows, in the taskbar.
// Handlers and the shell's own COM objects go with their last reference: one kept alive for
// good would hold what its callable captured (windows, the runtime) until the process ends.
TEST(WindowsComObjects, GoWithTheirLastReference) {
    const auto captured = std::make_shared<int>(0);
    {
        const auto handler = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            [captured](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                return S_OK;
            });
        EXPECT_EQ(captured.use_count(), 2);
        const ComPtr<ICoreWebView2NavigationCompletedEventHandler> second = handler;
        EXPECT_EQ(captured.use_count(), 2);
    }
    EXPECT_EQ(captured.use_count(), 1);

    // A reference handed out by the system is taken over, not added to.
    static const BYTE bytes[] = {1, 2, 3};
    IStream* raw = ::SHCreateMemStream(bytes, sizeof bytes);
    ASSERT_NE(raw, nullptr);
    raw->AddRef();
    {
        const ComPtr<IStream> owned = adopt_com(raw);
    }
    EXPECT_EQ(raw->Release(), 0u);
}

TEST(WindowsSplashWindow, FramelessCentredTopmostAtItsLogicalSize) {
    if (::GetSystemMetrics(SM_CXSCREEN) == 0) {
        GTEST_SKIP() << "no display";
    }
    (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto context = make_builtin_context();
    ASSERT_TRUE(context);
    const auto splash =
        std::ranges::find(context->config.windows, std::string("splash"), &WindowConfig::label);
    ASSERT_NE(splash, context->config.windows.end());

    CountingSink sink;
    auto window = Win32WebWindow::create(*splash, nullptr, sink);
    ASSERT_TRUE(window) << window.error().message;
    (*window)->show();
    pump_messages();
    const HWND handle = (*window)->handle();
    EXPECT_TRUE(::IsWindowVisible(handle));
    EXPECT_TRUE((*window)->shown_or_never());

    const UINT dpi = ::GetDpiForWindow(handle);
    RECT outer{};
    ::GetWindowRect(handle, &outer);
    RECT client{};
    ::GetClientRect(handle, &client);
    EXPECT_EQ(client.right - client.left, static_cast<LONG>(std::lround(420.0 * dpi / 96)));
    EXPECT_EQ(client.bottom - client.top, static_cast<LONG>(std::lround(280.0 * dpi / 96)));
    // No frame: the outer rectangle is the inner one.
    EXPECT_EQ(outer.right - outer.left, client.right);
    EXPECT_EQ(outer.bottom - outer.top, client.bottom);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);

    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_STYLE));
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_EXSTYLE));
    EXPECT_NE(style & WS_POPUP, 0u);
    EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME), 0u);
    EXPECT_NE(extended & WS_EX_TOPMOST, 0u);
    EXPECT_EQ(extended & WS_EX_TOOLWINDOW, 0u);  // keeps its taskbar button
    // Frameless, it keeps a shadow: the system's, by its class.
    EXPECT_NE(::GetClassLongPtrW(handle, GCL_STYLE) & CS_DROPSHADOW, 0u);
    // It takes files dropped on it, and tells of them.
    EXPECT_NE(extended & WS_EX_ACCEPTFILES, 0u);
    ::SendMessageW(handle, WM_DROPFILES,
                   reinterpret_cast<WPARAM>(make_drop({L"C:\\notes\\a b.md", L"C:\\ü.txt"})), 0);
    ASSERT_EQ(sink.dropped.size(), 1U);
    EXPECT_EQ(sink.dropped[0], (std::vector<std::string>{"C:\\notes\\a b.md", "C:\\ü.txt"}));

    // Moved to a monitor at twice the scale, it asks for the outer size that keeps 420x280
    // logical pixels inside.
    SIZE scaled{};
    EXPECT_TRUE(
        ::SendMessageW(handle, WM_GETDPISCALEDSIZE, dpi * 2, reinterpret_cast<LPARAM>(&scaled)));
    EXPECT_EQ(scaled.cx, 2 * (client.right - client.left));
    EXPECT_EQ(scaled.cy, 2 * (client.bottom - client.top));

    // Escape held down repeats (bit 30 of the key message: down already): only the press
    // closes. A repeat alone closes nothing.
    constexpr LPARAM repeat = LPARAM{1} << 30;
    ::SendMessageW(handle, WM_KEYDOWN, VK_ESCAPE, repeat | 1);
    pump_messages();
    EXPECT_EQ(sink.close_requests, 0);
    EXPECT_TRUE(::IsWindow(handle));

    // A close request ends in the window's destruction, as the user's close would.
    (*window)->request_close();
    pump_messages();
    EXPECT_EQ(sink.close_requests, 1);
    EXPECT_EQ(sink.destroyed, 1);
    EXPECT_FALSE(::IsWindow(handle));
}

// The user's app theme for a while: HKCU's AppsUseLightTheme, put back as it was afterwards.
class AppThemeSetting {
public:
    explicit AppThemeSetting(DWORD apps_use_light_theme) {
        DWORD value = 0;
        DWORD size = sizeof value;
        if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value,
                           &size) == ERROR_SUCCESS) {
            previous_ = value;
        }
        set(apps_use_light_theme);
    }
    AppThemeSetting(const AppThemeSetting&) = delete;
    AppThemeSetting& operator=(const AppThemeSetting&) = delete;
    ~AppThemeSetting() {
        if (previous_) {
            set(*previous_);
        } else {
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name);
        }
    }

private:
    static void set(DWORD value) {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value);
    }
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    static constexpr const wchar_t* name = L"AppsUseLightTheme";
    std::optional<DWORD> previous_;
};

TEST(WindowsTheme, DarkOnlyWhenTheUserChoseIt) {
    EXPECT_EQ(app_theme_from(std::nullopt), AppTheme::light);  // before the setting existed
    EXPECT_EQ(app_theme_from(1), AppTheme::light);
    EXPECT_EQ(app_theme_from(0), AppTheme::dark);
    EXPECT_TRUE(names_theme_change(reinterpret_cast<LPARAM>(L"ImmersiveColorSet")));
    EXPECT_FALSE(names_theme_change(reinterpret_cast<LPARAM>(L"Environment")));
    EXPECT_FALSE(names_theme_change(0));
}

// In the dark theme a decorated window is dark before its page paints, and follows the
// theme when the user changes it; the frameless splash paints its own.
TEST(WindowsTheme, DecoratedWindowsFollowTheAppTheme) {
    if (::GetSystemMetrics(SM_CXSCREEN) == 0) {
        GTEST_SKIP() << "no display";
    }
    const auto background = [](HWND window) {
        HDC screen = ::GetDC(window);
        HDC memory = ::CreateCompatibleDC(screen);
        HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 4, 4);
        HGDIOBJ previous = ::SelectObject(memory, bitmap);
        ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
        const COLORREF pixel = ::GetPixel(memory, 1, 1);
        ::SelectObject(memory, previous);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(window, screen);
        return pixel;
    };
    AppThemeSetting dark(0);
    CountingSink sink;
    WindowConfig config;
    config.label = "themed";
    config.inner_size = {320, 200};
    auto window = Win32WebWindow::create(config, nullptr, sink);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(background((*window)->handle()), RGB(0x20, 0x20, 0x20));
    {
        AppThemeSetting light(1);
        ::SendMessageW((*window)->handle(), WM_SETTINGCHANGE, 0,
                       reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
        EXPECT_EQ(background((*window)->handle()), ::GetSysColor(COLOR_WINDOW));
    }
}

// A decorated window draws its shadow with its frame: no class shadow. Its answer to a new
// scale keeps its inner size, frame aside.
TEST(WindowsWebWindow, DecoratedWindowKeepsItsInnerSizeAcrossScales) {
    if (::GetSystemMetrics(SM_CXSCREEN) == 0) {
        GTEST_SKIP() << "no display";
    }
    (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    WindowConfig config;
    config.label = "decorated";
    config.inner_size = {640, 400};
    config.file_drop_enabled = false;
    CountingSink sink;
    auto window = Win32WebWindow::create(config, nullptr, sink);
    ASSERT_TRUE(window) << window.error().message;
    const HWND handle = (*window)->handle();
    EXPECT_EQ(::GetClassLongPtrW(handle, GCL_STYLE) & CS_DROPSHADOW, 0u);
    EXPECT_EQ(::GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);

    const UINT dpi = ::GetDpiForWindow(handle);
    SIZE scaled{};
    ASSERT_TRUE(::SendMessageW(handle, WM_GETDPISCALEDSIZE, dpi * 3 / 2,
                               reinterpret_cast<LPARAM>(&scaled)));
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_STYLE));
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_EXSTYLE));
    RECT expected{0, 0, 960, 600};
    ::AdjustWindowRectExForDpi(&expected, style, FALSE, extended, dpi * 3 / 2);
    EXPECT_EQ(scaled.cx, expected.right - expected.left);
    EXPECT_EQ(scaled.cy, expected.bottom - expected.top);
}

// brevix.exe from a copy of the stage in which the stand-in runtime takes the place of the real
// WebView2Loader.dll: the whole program, its demo backend and its windows, with web views that
// log what the shell asks of them and fail or act as a test plans.

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path beside_tests(const wchar_t* relative) {
    return (platform::current_executable_path().value().parent_path() / relative)
        .lexically_normal();
}

// One member of a stand-in log line: the text of a string, or a number or literal as written.
std::optional<std::string> member(const std::string& line, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":";
    const auto at = line.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::size_t begin = at + key.size();
    if (begin < line.size() && line[begin] == '"') {
        const auto end = line.find('"', begin + 1);
        return line.substr(begin + 1, end - begin - 1);
    }
    const auto end = line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
}

struct LogLine {
    std::string op;
    int id = 0;
    std::string text;  // the whole line
    [[nodiscard]] std::string get(std::string_view name) const {
        return member(text, name).value_or("");
    }
};

class StandInShell {
public:
    struct Plan {
        std::wstring faults;
        std::wstring actions;
    };

    explicit StandInShell(const Plan& plan) {
        fs::copy(beside_tests(BREVIX_STAGE_FOLDER), stage(), fs::copy_options::recursive);
        fs::copy_file(beside_tests(BREVIX_STANDIN_LOADER), stage() / L"WebView2Loader.dll",
                      fs::copy_options::overwrite_existing);
        const std::pair<const wchar_t*, std::wstring> variables[] = {
            {L"BREVIX_STANDIN_LOG", log_path().native()},
            {L"BREVIX_STANDIN_FAIL", plan.faults},
            {L"BREVIX_STANDIN_ACT", plan.actions},
            {L"BREVIX_TASKKILL_LOG", taskkill_log_path().native()},
        };
        for (const auto& [name, value] : variables) {
            ::SetEnvironmentVariableW(name, value.c_str());
        }
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        stderr_file_ = ::CreateFileW((folder_.path() / L"stderr.txt").c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = stderr_file_;
        startup.hStdOutput = stderr_file_;
        std::wstring command_line = L"\"" + (stage() / L"brevix.exe").native() + L"\"";
        PROCESS_INFORMATION process{};
        started_ = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, stage().c_str(), &startup, &process) != 0;
        for (const auto& [name, value] : variables) {
            ::SetEnvironmentVariableW(name, nullptr);
        }
        if (started_) {
            process_ = process.hProcess;
            ::CloseHandle(process.hThread);
        }
    }
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;
    ~StandInShell() {
        if (process_ != nullptr) {
            if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
                ::TerminateProcess(process_, 1);
                ::WaitForSingleObject(process_, 10000);
            }
            ::CloseHandle(process_);
        }
        if (stderr_file_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(stderr_file_);
        }
    }

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] DWORD process_id() const { return ::GetProcessId(process_); }

    // Waits for the program's notice (a message box titled "Brevix"), gives its text and
    // dismisses it as the user's Return would; nothing when none shows within `limit`.
    std::optional<std::wstring> dismiss_notice(std::chrono::milliseconds limit = 60s) {
        const DWORD pid = process_id();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            struct Search {
                DWORD pid;
                HWND box = nullptr;
            } search{pid};
            ::EnumWindows(
                [](HWND window, LPARAM context) -> BOOL {
                    auto* wanted = reinterpret_cast<Search*>(context);
                    DWORD owner = 0;
                    ::GetWindowThreadProcessId(window, &owner);
                    std::array<wchar_t, 16> title{};
                    ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()));
                    if (owner == wanted->pid && ::IsWindowVisible(window) &&
                        std::wstring_view(title.data()) == L"Brevix") {
                        wanted->box = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            std::array<wchar_t, 1024> text{};
            // A message box's text is its static control 0xFFFF; the splash has none.
            if (search.box != nullptr && ::GetDlgItemTextW(search.box, 0xFFFF, text.data(),
                                                           static_cast<int>(text.size())) > 0) {
                ::PostMessageW(search.box, WM_COMMAND, IDOK, 0);
                return std::wstring(text.data());
            }
            if (::WaitForSingleObject(process_, 50) == WAIT_OBJECT_0) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<DWORD> wait_for_exit(std::chrono::milliseconds limit) {
        if (::WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD status = 0;
        ::GetExitCodeProcess(process_, &status);
        return status;
    }

    [[nodiscard]] std::vector<LogLine> log() const {
        std::vector<LogLine> lines;
        for (std::string& text : test::read_lines(log_path())) {
            LogLine line;
            line.op = member(text, "op").value_or("");
            line.id = std::atoi(member(text, "id").value_or("0").c_str());
            line.text = std::move(text);
            lines.push_back(std::move(line));
        }
        return lines;
    }
    [[nodiscard]] std::vector<LogLine> lines(std::string_view op, int id) const {
        std::vector<LogLine> found;
        for (LogLine& line : log()) {
            if (line.op == op && line.id == id) {
                found.push_back(std::move(line));
            }
        }
        return found;
    }
    // Waits until the log holds at least `count` lines of `op` for web view `id`.
    bool wait_for(std::string_view op, int id, std::size_t count = 1,
                  std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (lines(op, id).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            ::Sleep(50);
        }
        return true;
    }
    // The window that holds web view `id`.
    [[nodiscard]] HWND window_of(int id) const {
        const auto created = lines("controller", id);
        if (created.empty()) {
            return nullptr;
        }
        return reinterpret_cast<HWND>(
            static_cast<std::uintptr_t>(std::stoull(created.front().get("parent"), nullptr, 16)));
    }

    [[nodiscard]] std::string stderr_text() const {
        std::string text;
        for (const std::string& line : test::read_lines(folder_.path() / L"stderr.txt")) {
            text += line + "\n";
        }
        return text;
    }
    [[nodiscard]] std::vector<std::string> taskkill_calls() const {
        return test::read_lines(taskkill_log_path());
    }

private:
    [[nodiscard]] fs::path stage() const { return folder_.path() / L"stage"; }
    [[nodiscard]] fs::path log_path() const { return folder_.path() / L"standin.jsonl"; }
    [[nodiscard]] fs::path taskkill_log_path() const { return folder_.path() / L"taskkill.log"; }

    test::TempFolder folder_;
    HANDLE stderr_file_ = INVALID_HANDLE_VALUE;
    HANDLE process_ = nullptr;
    bool started_ = false;
};

bool has_display() {
    return ::GetSystemMetrics(SM_CXSCREEN) != 0;
}

constexpr int splash_view = 1;
constexpr int main_view = 2;
constexpr const char* programmatic_focus = "0";  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC

// The web views as the main window's run sets them up, and what reaches them from outside:
// the keyboard focus, a page's request for a new window, a dropped file, a moved window.
TEST(WindowsShellWithStandInRuntime, WebViewsTakeTheFocusAndKeepTheirPages) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    StandInShell shell({.faults = L"",
                        .actions = L"new_window2=file:///C:/elsewhere.html@100,"
                                   L"drop2=C:\\notes\\dropped.md@300"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for("drop", main_view)) << shell.stderr_text();
    ASSERT_TRUE(shell.wait_for("new_window", main_view)) << shell.stderr_text();
    // Each web view got the focus as it arrived in its active window.
    for (const int view : {splash_view, main_view}) {
        const auto focus = shell.lines("focus", view);
        ASSERT_FALSE(focus.empty()) << "web view " << view;
        EXPECT_EQ(focus.front().get("reason"), programmatic_focus);
    }
    for (const int view : {splash_view, main_view}) {
        std::map<std::string, std::string> settings;
        for (const LogLine& line : shell.lines("setting", view)) {
            settings[line.get("name")] = line.get("value");
        }
        EXPECT_EQ(settings["AreDevToolsEnabled"], "false") << "web view " << view;
        EXPECT_EQ(settings["AllowExternalDrop"], "false") << "web view " << view;
    }
    // Neither the page's new window nor the dropped file replaced anything.
    const auto request = shell.lines("new_window", main_view);
    EXPECT_EQ(request.front().get("handled"), "true");
    EXPECT_TRUE(shell.lines("popup", main_view).empty());
    EXPECT_EQ(shell.lines("drop", main_view).front().get("navigated"), "false");
    for (const LogLine& line : shell.lines("navigate", main_view)) {
        EXPECT_TRUE(line.get("uri").starts_with("http://127.0.0.1:")) << line.text;
    }

    const HWND main = shell.window_of(main_view);
    ASSERT_TRUE(::IsWindow(main));
    // A moved window tells its web view, which places its pop-ups by it.
    RECT placed{};
    ::GetWindowRect(main, &placed);
    ::SetWindowPos(main, nullptr, placed.left + 20, placed.top + 10, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(shell.wait_for("parent_moved", main_view, 1, 10s));

    // Back from another window, the page has the keyboard again.
    const std::size_t focused = shell.lines("focus", main_view).size();
    const HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                         0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ::SetForegroundWindow(other);
    pump_messages();
    ::SetForegroundWindow(main);
    pump_messages();
    EXPECT_TRUE(shell.wait_for("focus", main_view, focused + 1, 10s))
        << "no focus after the window was activated again";
    ::DestroyWindow(other);

    ::PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(shell.wait_for_exit(30s), 0U) << shell.stderr_text();
}

// The main window exists only with its web view: a controller that fails makes its creation
// fail, and the program takes that failure's road (backend stopped, message, status 1).
TEST(WindowsShellWithStandInRuntime, MainWindowWithoutWebViewIsAFailedCreation) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    StandInShell shell({.faults = L"controller2=0x8007139F", .actions = L""});
    ASSERT_TRUE(shell.started());
    EXPECT_EQ(shell.wait_for_exit(60s), 1U) << shell.stderr_text();
    const std::string errors = shell.stderr_text();
    EXPECT_NE(errors.find("[brevix] 無法建立主視窗。\n"), std::string::npos) << errors;
    EXPECT_EQ(shell.lines("controller_failed", main_view).size(), 1U);
    // Shown in the splash, which stayed.
    const auto scripts = shell.lines("script", splash_view);
    ASSERT_EQ(scripts.size(), 1U);
    EXPECT_NE(scripts.front().text.find("無法建立主視窗。"), std::string::npos);
    const auto stops = shell.taskkill_calls();
    if (!stops.empty()) {
        EXPECT_EQ(stops.size(), 1U);
    }
}

// The splash's web view failing at start is fatal, as is an environment that fails for any
// reason but a missing runtime.
TEST(WindowsShellWithStandInRuntime, StartWithoutAWebViewIsFatal) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    struct Case {
        std::wstring faults;
        std::string diagnostic;
        std::string hresult;
    };
    const Case cases[] = {
        {L"controller1=0x8007139F", "cannot create the web view of the window \"splash\"",
         "HRESULT 0x8007139f"},
        {L"environment_call=0x80070005", "cannot create the web-view environment",
         "HRESULT 0x80070005"},
        {L"environment_handler=0x8007139F", "cannot create the web-view environment",
         "HRESULT 0x8007139f"},
        // A data folder that stays busy is tried once more, then given up.
        {L"environment_handler=0x800700AA", "cannot create the web-view environment",
         "HRESULT 0x800700aa"},
    };
    for (const Case& c : cases) {
        StandInShell shell({.faults = c.faults, .actions = L""});
        ASSERT_TRUE(shell.started());
        // Shown to the user, with the failure's code, before the program ends.
        const auto notice = shell.dismiss_notice();
        ASSERT_TRUE(notice) << "no notice; " << shell.stderr_text();
        EXPECT_NE(platform::from_wide(*notice).find(c.hresult), std::string::npos)
            << platform::from_wide(*notice);
        EXPECT_EQ(shell.wait_for_exit(60s), 101U) << shell.stderr_text();
        const std::string errors = shell.stderr_text();
        EXPECT_NE(errors.find(c.diagnostic), std::string::npos) << errors;
        EXPECT_EQ(errors.find("WebView2 Runtime"), std::string::npos) << errors;
    }
}

// A page whose render process ended is loaded again.
TEST(WindowsShellWithStandInRuntime, PageIsReloadedWhenItsRenderProcessEnds) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    StandInShell shell({.faults = L"render_process2@200", .actions = L""});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for("reload", main_view)) << shell.stderr_text();
    EXPECT_EQ(shell.lines("process_failed", main_view).size(), 1U);
    ASSERT_TRUE(shell.wait_for("navigation_completed", main_view, 2)) << shell.stderr_text();
    ::Sleep(500);
    EXPECT_EQ(shell.lines("reload", main_view).size(), 1U);
    EXPECT_TRUE(shell.lines("reload", splash_view).empty());
    ::PostMessageW(shell.window_of(main_view), WM_CLOSE, 0, 0);
    EXPECT_EQ(shell.wait_for_exit(30s), 0U) << shell.stderr_text();
}

// In the dark theme the main window's web view starts dark; the splash's is left alone.
TEST(WindowsShellWithStandInRuntime, MainWebViewIsDarkInTheDarkTheme) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    AppThemeSetting dark(0);
    StandInShell shell({.faults = L"", .actions = L""});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for("background", main_view)) << shell.stderr_text();
    const LogLine colour = shell.lines("background", main_view).front();
    EXPECT_EQ(colour.get("red"), "32");
    EXPECT_EQ(colour.get("alpha"), "255");
    EXPECT_TRUE(shell.lines("background", splash_view).empty());
    ::PostMessageW(shell.window_of(main_view), WM_CLOSE, 0, 0);
    EXPECT_EQ(shell.wait_for_exit(30s), 0U) << shell.stderr_text();
}

// The children of process `parent`, as handles that tell when each has ended.
std::vector<HANDLE> children_of(DWORD parent) {
    std::vector<HANDLE> children;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more != FALSE;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent) {
            if (HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
                children.push_back(child);
            }
        }
    }
    ::CloseHandle(snapshot);
    return children;
}

// Log-off: Windows asks whether the session may end, then ends it. The program agrees, asks
// nothing, and is gone with its backend's tree at once.
TEST(WindowsShellWithStandInRuntime, SessionEndEndsTheBackendAndTheProgramWithoutAQuestion) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    // Unsaved work would ask on a close; the session's end does not ask.
    StandInShell shell({.faults = L"", .actions = L"unsaved2=draft@0"});
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for("unsaved", main_view)) << shell.stderr_text();
    const std::vector<HANDLE> backend = children_of(shell.process_id());
    ASSERT_FALSE(backend.empty()) << "no backend process";
    const HWND main = shell.window_of(main_view);
    DWORD_PTR agreed = FALSE;
    ASSERT_NE(::SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                    5000, &agreed),
              0);
    EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE));
    ::PostMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(shell.wait_for_exit(10s), 0U) << shell.stderr_text();
    for (HANDLE process : backend) {
        EXPECT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0)
            << "a backend process outlived the session";
        ::CloseHandle(process);
    }
    EXPECT_TRUE(shell.lines("before_unload", main_view).empty());
}

// A browser process that ends is started again, and the windows load their pages in it: the
// backend still runs. One that ends again within the minute is given up: the backend is
// stopped the way the main window's end stops it, the user is told, and the program ends as
// on any fatal error.
TEST(WindowsShellWithStandInRuntime, LostBrowserProcessIsStartedAgainOnceAMinute) {
    if (!has_display()) {
        GTEST_SKIP() << "no display";
    }
    constexpr int restarted_main_view = 3;
    {
        StandInShell shell({.faults = L"browser_process_once@3000", .actions = L""});
        ASSERT_TRUE(shell.started());
        ASSERT_TRUE(shell.wait_for("navigation_completed", restarted_main_view))
            << "the main window's page was not loaded again; " << shell.stderr_text();
        EXPECT_EQ(shell.lines("navigate", restarted_main_view).front().get("uri"),
                  shell.lines("navigate", main_view).front().get("uri"));
        EXPECT_TRUE(shell.taskkill_calls().empty()) << "the backend was stopped";
        ::PostMessageW(shell.window_of(restarted_main_view), WM_CLOSE, 0, 0);
        EXPECT_EQ(shell.wait_for_exit(30s), 0U) << shell.stderr_text();
    }
    StandInShell shell({.faults = L"browser_process@3000", .actions = L""});
    ASSERT_TRUE(shell.started());
    const auto notice = shell.dismiss_notice(90s);
    ASSERT_TRUE(notice) << "no notice; " << shell.stderr_text();
    EXPECT_EQ(shell.wait_for_exit(30s), 101U) << shell.stderr_text();
    ASSERT_FALSE(shell.lines("controller", restarted_main_view).empty())
        << "the browser process was not started again";
    const std::string errors = shell.stderr_text();
    EXPECT_NE(errors.find("[brevix] the web views' browser process has ended"), std::string::npos)
        << errors;
    const auto stops = shell.taskkill_calls();
    if (stops.empty()) {
        GTEST_SKIP() << "taskkill.exe in the system folder is not the logging stand-in";
    }
    EXPECT_EQ(stops.size(), 1U);
}

}  // namespace
}  // namespace brevix::shell::win32
