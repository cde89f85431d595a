// The Win32 window shell: where windows go at any DPI, the program's own page addresses, and
// the real splash window (without a web view, which cannot run here) on a real display.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builtin_config.hpp"
#include "shell/win32/asset_addresses.hpp"
#include "shell/win32/runtime_win32.hpp"
#include "shell/win32/window_placement.hpp"
#include "shell/win32/window_win32.hpp"
#include "windows_test_support.hpp"

namespace brevix::shell::win32 {
namespace {

TEST(WindowsPlacement, LogicalSizesScaleWithDpi) {
    EXPECT_EQ(to_physical({420, 280}, 96), (PhysicalSize{420, 280}));
    EXPECT_EQ(to_physical({420, 280}, 144), (PhysicalSize{630, 420}));
    EXPECT_EQ(to_physical({1360, 880}, 120), (PhysicalSize{1700, 1100}));
    EXPECT_EQ(to_physical({960, 640}, 192), (PhysicalSize{1920, 1280}));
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

TEST(WindowsAssetAddresses, PagesAndRequests) {
    EXPECT_EQ(app_page_uri("loading.html"), "brevix://localhost/loading.html");
    EXPECT_EQ(app_page_uri("/a b/ü.html"), "brevix://localhost/a%20b/%C3%BC.html");
    struct Case {
        std::string_view uri;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"brevix://localhost/loading.html", "/loading.html"},
        {"BREVIX://LOCALHOST/loading.html?x=1#top", "/loading.html"},
        {"brevix://localhost/a%20b/%C3%BC.html", "/a b/ü.html"},
        {"brevix://localhost/a%2Fb", std::nullopt},
        {"brevix://localhost/a%00b", std::nullopt},
        {"brevix://localhost/a%4", std::nullopt},
        {"brevix://localhost/a%zz", std::nullopt},
        {"brevix://elsewhere/loading.html", std::nullopt},
        {"http://localhost/loading.html", std::nullopt},
    };
    for (const auto& [uri, key] : cases) {
        EXPECT_EQ(asset_key_for_request_uri(uri), key) << uri;
    }
    EXPECT_EQ(content_type_for_asset("/loading.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for_asset("/x.png"), "image/png");
    EXPECT_EQ(content_type_for_asset("/x.unknown"), "application/octet-stream");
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
    void web_view_failed(const std::string&, HRESULT) override {}
    void web_view_browser_gone(const std::string&) override {}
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

// The splash window as the built-in configuration declares it: 420x280 inside at 96 DPI,
// centred on the work area, no frame or title bar, above other windows, in the taskbar.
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

    // A close request ends in the window's destruction, as the user's close would.
    (*window)->request_close();
    pump_messages();
    EXPECT_EQ(sink.close_requests, 1);
    EXPECT_EQ(sink.destroyed, 1);
    EXPECT_FALSE(::IsWindow(handle));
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

}  // namespace
}  // namespace brevix::shell::win32
