/*
 * Checks how the main window is configured and opened, and what becomes of the splash and the
 * backend around it. OrderRecordingRuntime notes creations and closes in one list and then hands
 * each call to the fake shell, which keeps the details. The tests call open_main_window on their
 * own thread, the loop thread carries out the window requests, and inspect waits for it before the
 * records are read. A creation error, the backend's pid and its slot have to be set before that
 * call, because the loop thread reads them.
 */
#include "product/main_window/main_window.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fake_runtime.hpp"
#include "product/startup.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/splash/failure_display.hpp"
#include "product/user_texts.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;

// Records, in the order the event loop carries them out, the creations and closes, and what
// the backend looked like when a script reached a window.
class OrderRecordingRuntime : public testing::FakeRuntime {
public:
    // Written without the recording lock, which the base class takes for itself; a test reads it
    // through inspect, once the queued tasks are done.
    std::vector<std::string> steps;
    // Empty until a script is sent, which keeps no report apart from a report made too early.
    std::optional<bool> backend_gone_at_eval;
    // Must be set before a script is sent: with 0, kill asks about the test's own process group,
    // which exists, so the backend would never count as gone.
    pid_t backend = 0;

    Result<void> create_window_now(const shell::WindowConfig& config) override {
        // Noted before the base class is called, so an attempt that fails leaves its step as well.
        steps.push_back("create " + config.label);
        return FakeRuntime::create_window_now(config);
    }
    void close_now(std::string_view label) override {
        steps.push_back("close " + std::string(label));
        FakeRuntime::close_now(label);
    }
    void eval_now(std::string_view label, std::string script) override {
        const auto slot = state().get<BackendSlot>();
        const bool slot_empty = slot && !slot->child;
        // Signal 0 delivers nothing and only asks whether the process exists. One that has ended
        // but was not yet waited for still exists, so ESRCH means that it was also reaped.
        const bool process_gone = ::kill(backend, 0) == -1 && errno == ESRCH;
        backend_gone_at_eval = slot_empty && process_gone;
        FakeRuntime::eval_now(label, std::move(script));
    }
};

TEST(MainWindowConfig, LoopbackUrlAndFixedGeometry) {
    EXPECT_EQ(main_window_url(1), "http://127.0.0.1:1/");
    EXPECT_EQ(main_window_url(8080), "http://127.0.0.1:8080/");
    EXPECT_EQ(main_window_url(65535), "http://127.0.0.1:65535/");

    // Every setting not named here is the shell's default: shown at once, framed, resizable,
    // a browser's keys.
    shell::WindowConfig expected;
    expected.label = "main";
    expected.content = shell::ExternalUrl{"http://127.0.0.1:43117/"};
    expected.title = "Brevix";
    expected.inner_size = {1360, 880};
    expected.min_inner_size = shell::LogicalSize{960, 640};
    expected.center = true;
    expected.asks_page_before_closing = true;  // unsaved work in the page is not lost unasked
    expected.keeps_to_its_origin = true;       // no other site passes for the backend here
    expected.zoom_hotkeys_enabled = true;
    expected.asks_for_permissions = true;  // the page's requests are asked of its user
    // Compares the whole configuration, so a setting changed in main_window_config has to be named
    // above. The two checks after it state defaults outright, because expected would follow a
    // change of the shell's defaults.
    EXPECT_TRUE(main_window_config(43117) == expected);
    EXPECT_EQ(main_window_config(43117).keys, shell::WindowKeys::browser);
    // The backend's interface may want the GPU on a real desktop.
    EXPECT_TRUE(main_window_config(43117).hardware_acceleration);
}

TEST(MainWindowOpen, SplashClosesOnlyAfterTheMainWindowExists) {
    auto runtime = std::make_shared<OrderRecordingRuntime>();
    runtime->open_window("splash");
    const shell::App app(runtime);

    open_main_window(app, 43117);

    runtime->inspect([&] {
        // One shared list is needed for this: created and closes are separate and cannot show
        // which came first.
        EXPECT_EQ(runtime->steps, (std::vector<std::string>{"create main", "close splash"}));
        ASSERT_EQ(runtime->created.size(), 1u);
        EXPECT_EQ(std::get<shell::ExternalUrl>(runtime->created[0].content).url,
                  "http://127.0.0.1:43117/");
        EXPECT_TRUE(runtime->evals.empty());
        EXPECT_TRUE(runtime->exits.empty());
    });
}

TEST(MainWindowOpen, SplashAlreadyClosedIsNoError) {
    auto runtime = std::make_shared<OrderRecordingRuntime>();
    const shell::App app(runtime);

    open_main_window(app, 43117);

    runtime->inspect([&] {
        // With no splash open, not even an attempt to close it reaches the shell.
        EXPECT_EQ(runtime->steps, std::vector<std::string>{"create main"});
        EXPECT_TRUE(runtime->evals.empty());
        EXPECT_TRUE(runtime->exits.empty());
    });
}

// Takes the whole failure display time.
TEST(MainWindowOpen, CreationFailureStopsTheBackendBeforeReporting) {
    auto runtime = std::make_shared<OrderRecordingRuntime>();
    runtime->open_window("splash");
    runtime->creation_error = "no display";
    const shell::App app(runtime);

    // Left alone this process would sleep for a minute, so finding it gone at the report means
    // that it was stopped.
    auto child = platform::spawn_process({"/bin/sleep", {"60"}, "/"});
    ASSERT_TRUE(child) << child.error().message;
    // The pid is taken before the child is moved into the slot, which owns it from then on.
    runtime->backend = static_cast<pid_t>(child->id());
    app.state().manage(std::make_shared<BackendSlot>(std::move(*child)));

    const auto start = std::chrono::steady_clock::now();
    open_main_window(app, 43117);
    // open_main_window returns only after the failure has been on display for its full time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, failure_display_time);

    runtime->inspect([&] {
        EXPECT_TRUE(runtime->created.empty());
        EXPECT_EQ(runtime->steps, std::vector<std::string>{"create main"}) << "splash stays";
        ASSERT_EQ(runtime->evals.size(), 1u);
        EXPECT_EQ(runtime->evals[0].label, "splash");
        EXPECT_NE(runtime->evals[0].script.find(texts::main_window_failed), std::string::npos);
        // Comparing the optional with true also fails when no script was ever sent.
        EXPECT_EQ(runtime->backend_gone_at_eval, true);
        EXPECT_EQ(runtime->exits, std::vector<int>{failure_exit_code});
    });
}

}  // namespace
}  // namespace brevix
