// The window shell's answers to requests of the program's own scheme, made through the
// stand-in web-view runtime, which reads each response as the runtime does and logs it. A
// program of its own: the stand-in is loaded once per process, with one log and one count of
// web views, so it cannot share a process with the stand-in's own tests.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builtin_config.hpp"
#include "platform/executable_path.hpp"
#include "shell/asset_addresses.hpp"
#include "shell/win32/environment_options_win32.hpp"
#include "shell/win32/webview2_loader_win32.hpp"
#include "shell/win32/window_win32.hpp"
#include "windows_test_support.hpp"

namespace brevix::shell::win32 {
namespace {

class IgnoringSink final : public WindowEventSink {
public:
    void window_event(const std::string&, WindowEventKind) override {}
    void window_destroyed(const std::string&) override {}
    void files_dropped(const std::string&, std::vector<std::string>) override {}
    void web_view_browser_gone(const std::string& label) override {
        ADD_FAILURE() << "the browser process of " << label << " is gone";
    }
    bool web_view_failed(const std::string& label, HRESULT result) override {
        ADD_FAILURE() << "no web view for " << label << ": 0x" << std::hex << result;
        return false;
    }
    void session_ending() override {}
    bool post(Task) override { return false; }
};

void pump_messages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Requests of the program's own scheme as the web view makes them, answered by the window's
// request handler through the stand-in runtime (which reads the response as the runtime
// does and logs it): the loading page, and "not found" for any other path. Only here can a
// web view be sent to another page of the scheme: the program itself never asks for one.
TEST(WindowsAssetServing, LoadingPageAndNotFoundForAnyOtherPath) {
    if (::GetSystemMetrics(SM_CXSCREEN) == 0) {
        GTEST_SKIP() << "no display";
    }
    test::TempFolder folder;
    const std::filesystem::path log = folder.path() / L"standin.jsonl";
    ::SetEnvironmentVariableW(L"BREVIX_STANDIN_LOG", log.c_str());
    const auto loader = load_webview2_loader(
        (platform::current_executable_path().value().parent_path() / BREVIX_STANDIN_LOADER)
            .lexically_normal()
            .parent_path());
    ASSERT_TRUE(loader) << loader.error().message;

    ComPtr<ICoreWebView2Environment> environment;
    HRESULT created = E_PENDING;
    const std::wstring data_folder = (folder.path() / L"data").wstring();
    const HRESULT started = loader->create_environment(
        nullptr, data_folder.c_str(), make_environment_options(L"brevix").Get(),
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [&](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
                created = result;
                environment = made;
                return S_OK;
            })
            .Get());
    ASSERT_EQ(started, S_OK);
    const auto pump_until = [](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            pump_messages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(pump_until([&] { return created != E_PENDING; }));
    ASSERT_EQ(created, S_OK);

    auto context = make_builtin_context();
    ASSERT_TRUE(context);
    const auto assets = std::make_shared<const AssetTable>(context->assets);
    WindowConfig config;
    config.label = "page";
    config.inner_size = {300, 200};
    IgnoringSink sink;
    const std::string pages[] = {"loading.html", "nothing-here.html", "loading.html/x"};
    std::vector<std::shared_ptr<Win32WebWindow>> windows;
    for (const auto& page : pages) {
        auto window = Win32WebWindow::create(config, nullptr, sink);
        ASSERT_TRUE(window) << window.error().message;
        (*window)->attach_web_view(environment.Get(), app_page_uri(page), assets);
        windows.push_back(*window);
    }
    const auto lines_with = [&](const std::string& op) {
        std::vector<std::string> found;
        for (const auto& line : test::read_lines(log)) {
            if (line.find("\"op\":\"" + op + "\"") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    };
    ASSERT_TRUE(pump_until([&] { return lines_with("navigation_completed").size() == 3; }));
    // A window destroyed while its web view is being made: the creation completes with
    // E_ABORT inside DestroyWindow, which is no failure to report (the sink would fail the
    // test).
    {
        auto window = Win32WebWindow::create(config, nullptr, sink);
        ASSERT_TRUE(window) << window.error().message;
        (*window)->attach_web_view(environment.Get(), app_page_uri("loading.html"), assets);
        (*window)->destroy();
        const auto aborted = lines_with("controller_failed");
        ASSERT_EQ(aborted.size(), 1U);
        EXPECT_NE(aborted.front().find("\"hresult\":\"0x80004004\""), std::string::npos)
            << aborted.front();
    }
    const auto responses = lines_with("response");
    const auto response_for = [&](const std::string& page) -> std::string {
        const std::string uri = "\"uri\":\"" + app_page_uri(page) + "\"";
        for (const auto& line : responses) {
            if (line.find(uri) != std::string::npos) {
                return line;
            }
        }
        return "no response for " + page;
    };
    EXPECT_NE(response_for("loading.html").find("\"status\":200"), std::string::npos)
        << response_for("loading.html");
    EXPECT_NE(response_for("loading.html").find("\"content_type\":\"text/html"),
              std::string::npos)
        << response_for("loading.html");
    EXPECT_NE(response_for("nothing-here.html").find("\"status\":404"), std::string::npos)
        << response_for("nothing-here.html");
    EXPECT_NE(response_for("loading.html/x").find("\"status\":404"), std::string::npos)
        << response_for("loading.html/x");
    windows.clear();
    environment.Reset();
    pump_messages();
    ::SetEnvironmentVariableW(L"BREVIX_STANDIN_LOG", nullptr);
}

}  // namespace
}  // namespace brevix::shell::win32
