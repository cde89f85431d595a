// The Win32 window shell: where windows go at any DPI, the program's own page addresses, and
// the real splash window (without a web view, which cannot run here) on a real display.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "builtin_config.hpp"
#include "shell/win32/asset_addresses.hpp"
#include "shell/win32/dpi_win32.hpp"
#include "shell/win32/window_placement.hpp"
#include "shell/win32/window_win32.hpp"

namespace brevix::shell::win32 {
namespace {

TEST(WindowsPlacement, LogicalSizesScaleWithDpi) {
    EXPECT_EQ(to_physical({420, 280}, 96), (PhysicalSize{420, 280}));
    EXPECT_EQ(to_physical({420, 280}, 144), (PhysicalSize{630, 420}));
    EXPECT_EQ(to_physical({1360, 880}, 120), (PhysicalSize{1700, 1100}));
    EXPECT_EQ(to_physical({960, 640}, 192), (PhysicalSize{1920, 1280}));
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
    void web_view_failed(const std::string&, HRESULT) override {}
    int close_requests = 0;
    int destroyed = 0;
};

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

    // A close request ends in the window's destruction, as the user's close would.
    (*window)->request_close();
    pump_messages();
    EXPECT_EQ(sink.close_requests, 1);
    EXPECT_EQ(sink.destroyed, 1);
    EXPECT_FALSE(::IsWindow(handle));
}

}  // namespace
}  // namespace brevix::shell::win32
