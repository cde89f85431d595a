// The shell's start, seen from outside: the real program in a real window on an X display
// with a window manager, inspected through the X server and by its pixels.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

constexpr auto window_timeout = 60s;
constexpr auto paint_timeout = 60s;
constexpr auto exit_timeout = 30s;

// A run whose backend starts but does not listen for a minute, so that the start-up stays at
// the loading page for as long as a test looks at it.
RunOptions with_slow_backend(std::vector<std::string> arguments = {}) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "60000");
    return options;
}

std::filesystem::path report_failure_app() {
    return BREVIX_E2E_REPORT_FAILURE_APP;
}

class StartupTest : public WindowTest {
protected:
    // Waits until `window` shows what `wanted` accepts; nothing after the timeout.
    template <class Wanted>
    std::optional<SplashPageLook> wait_for_look(XWindowId window, Wanted&& wanted,
                                                std::chrono::milliseconds timeout = paint_timeout) {
        std::optional<SplashPageLook> look;
        const bool seen = poll_until(timeout, [&] {
            if (auto picture = x11_.capture(window)) {
                look = look_at_splash_page(*picture);
                last_picture_ = std::move(picture);
                return wanted(*look);
            }
            return false;
        });
        if (!seen) {
            ADD_FAILURE() << "the window never showed what was expected; last seen: "
                          << (look ? look->describe() : "nothing");
            return std::nullopt;
        }
        return look;
    }

    // The one window of `shell`, once it is mapped.
    void wait_for_single_window(ShellProcess& shell, XWindowId* window) {
        const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
        ASSERT_TRUE(windows) << "no single window of the shell appeared; it "
                             << (shell.running() ? "still runs" : "has ended")
                             << ", standard error:\n"
                             << shell.stderr_text();
        *window = windows->front();
    }

    // Everything the splash window must be at start, and its page painted.
    void check_loading_splash(ShellProcess& shell, XWindowId* window) {
        ASSERT_NO_FATAL_FAILURE(wait_for_single_window(shell, window));

        EXPECT_EQ(x11_.title(*window), "Brevix");
        const Rect centred{(display_.width() - splash_window_size.width) / 2,
                           (display_.height() - splash_window_size.height) / 2,
                           splash_window_size.width, splash_window_size.height};
        // The window manager may still be placing the window when it first maps.
        poll_until(10s, [&] { return x11_.inner_geometry(*window) == centred; });
        const auto geometry = x11_.inner_geometry(*window);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(Size(geometry->width, geometry->height), splash_window_size);
        EXPECT_NEAR(geometry->x, centred.x, 1) << "not centred horizontally";
        EXPECT_NEAR(geometry->y, centred.y, 1) << "not centred vertically";

        const auto motif = x11_.motif_hints(*window);
        ASSERT_TRUE(motif) << "no _MOTIF_WM_HINTS: the window manager decorates the window";
        EXPECT_TRUE(motif->decorations_set);
        EXPECT_EQ(motif->decorations, 0UL);
        const auto frame = x11_.frame_extents(*window);
        ASSERT_TRUE(frame) << "the window manager set no _NET_FRAME_EXTENTS";
        EXPECT_EQ(*frame, (std::vector<long>{0, 0, 0, 0})) << "the window got a frame";

        const SizeHints hints = x11_.normal_hints(*window);
        EXPECT_EQ(hints.min, splash_window_size);
        EXPECT_EQ(hints.max, splash_window_size);
        EXPECT_TRUE(x11_.has_net_wm_state(*window, "_NET_WM_STATE_ABOVE"));

        const auto look = wait_for_look(
            *window, [](const SplashPageLook& seen) { return seen.shows_loading_page(); });
        ASSERT_TRUE(look);
        const auto painted_after = seconds_since(shell.started_at());
        std::cout << "[ timing ] loading page painted " << painted_after << " s after start\n";
        ::testing::Test::RecordProperty("seconds_to_paint", std::to_string(painted_after));

        const Rect& mark = look->largest_light.bounds;
        EXPECT_NEAR(mark.x + mark.width / 2, splash_window_size.width / 2, 2)
            << "the mark is not centred: " << look->describe();
        // Mark, gap, spinner, gap and hint stack up around the middle, so the mark sits in
        // the upper half and the spinner and hint below it.
        EXPECT_LT(mark.y + mark.height, splash_window_size.height / 2 + 8) << look->describe();
        EXPECT_GT(mark.y, 20) << look->describe();
        int painted_below_mark = 0;
        for (int y = mark.y + mark.height + 8; y < splash_window_size.height - 8; ++y) {
            for (int x = 8; x < splash_window_size.width - 8; ++x) {
                painted_below_mark += !last_picture_->at(x, y).near(splash_background, 2);
            }
        }
        EXPECT_GE(painted_below_mark, 100) << "no spinner or hint below the mark";
    }
};

// The splash must look and act the same whatever the command line holds.
class SplashAtStart : public StartupTest,
                      public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(SplashAtStart, OneCentredFramelessFixedWindowAboveOthersShowsTheLoadingPage) {
    ShellInstall install;
    ShellProcess shell(install, display_, with_slow_backend(GetParam()));
    XWindowId window = 0;
    ASSERT_NO_FATAL_FAILURE(check_loading_splash(shell, &window));

    // Dragging a border is asking the window manager for another size; the hints forbid it.
    x11_.request_resize(window, Size{640, 480});
    x11_.sync();
    std::this_thread::sleep_for(500ms);
    const auto after_resize = x11_.inner_geometry(window);
    ASSERT_TRUE(after_resize);
    EXPECT_EQ(Size(after_resize->width, after_resize->height), splash_window_size);

    EXPECT_EQ(x11_.client_windows_of(shell.pid()).size(), 1U) << "a second window appeared";
    EXPECT_EQ(shell.stdout_text(), "") << "the shell printed something for its arguments";

    const auto backend = shell.wait_for_backend_start();
    ASSERT_TRUE(backend) << "the backend did not start; standard error:\n" << shell.stderr_text();

    x11_.request_close(window);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    // Closing the splash during start-up ends a backend that has been started, too.
    EXPECT_FALSE(process_alive(backend->pid));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, SplashAtStart,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--help", "foo", "--version",
                                                                    "-h", ""}),
                         [](const auto& param_info) {
                             return param_info.param.empty() ? std::string("NoArguments")
                                                             : std::string("WithArguments");
                         });

TEST_F(StartupTest, WithoutDisplayFailsFatallyWithStatus101) {
    ShellInstall install;
    RunOptions no_display;
    no_display.with_display = false;
    ShellProcess shell(install, display_, no_display);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(101));
    const std::string errors = shell.stderr_text();
    EXPECT_NE(errors.find("brevix-shell 啟動失敗"), std::string::npos) << errors;
    // The start-up hook never ran, so no backend was started.
    EXPECT_FALSE(std::filesystem::exists(shell.backend_record_path()));
}

TEST_F(StartupTest, TwoInstancesRunSideBySideEachWithItsOwnBackend) {
    // Each run has a data home of its own, so the one-instance claim keeps them apart, as it
    // does two users.
    ShellInstall install;
    ShellProcess first(install, display_, with_slow_backend());
    XWindowId first_window = 0;
    ASSERT_NO_FATAL_FAILURE(check_loading_splash(first, &first_window));
    // Both splash windows take the same place above all others, so the second one covers
    // the first: each is looked at while it is on top.
    ShellProcess second(install, display_, with_slow_backend());
    XWindowId second_window = 0;
    ASSERT_NO_FATAL_FAILURE(check_loading_splash(second, &second_window));
    EXPECT_NE(first_window, second_window);
    EXPECT_TRUE(x11_.is_viewable(first_window));

    const auto first_backend = first.wait_for_backend_start();
    const auto second_backend = second.wait_for_backend_start();
    ASSERT_TRUE(first_backend && second_backend);
    // Each started by its own shell's keeper (through the keeper's holder).
    EXPECT_EQ(parent_process(parent_process(first_backend->parent_pid)), first.pid());
    EXPECT_EQ(parent_process(parent_process(second_backend->parent_pid)), second.pid());
    ASSERT_EQ(first_backend->arguments.size(), 2U);
    ASSERT_EQ(second_backend->arguments.size(), 2U);
    EXPECT_NE(first_backend->arguments[1], second_backend->arguments[1])
        << "both backends were given the same port";

    x11_.request_close(second_window);
    EXPECT_EQ(second.wait_for_exit(exit_timeout), exited_with(0));
    EXPECT_TRUE(first.running()) << "closing one instance ended the other";
    x11_.request_close(first_window);
    EXPECT_EQ(first.wait_for_exit(exit_timeout), exited_with(0));
    EXPECT_FALSE(process_alive(first_backend->pid));
    EXPECT_FALSE(process_alive(second_backend->pid));
}

// The failure display, driven by the real application with a hook that reports at once.
class FailureDisplay : public StartupTest {
protected:
    static constexpr const char* message =
        "後端在 90 秒內沒有就緒。防毒軟體可能正在掃描，請再開一次；持續失敗請聯絡開發者。";

    static RunOptions reporting(const char* text) {
        RunOptions options;
        options.environment.emplace_back("BREVIX_E2E_FAILURE_MESSAGE", text);
        return options;
    }
    void wait_for_message(XWindowId window) {
        ASSERT_TRUE(wait_for_look(window, [](const SplashPageLook& seen) {
            return seen.shows_message_only();
        })) << "the message never replaced the loading page";
    }
};

TEST_F(FailureDisplay, MessageReplacesTheLoadingPageAndTheProcessEndsWithStatus1) {
    ShellProcess shell(report_failure_app(), display_, reporting(message));
    XWindowId window = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_single_window(shell, &window));
    ASSERT_NO_FATAL_FAILURE(wait_for_message(window));
    EXPECT_TRUE(shell.running());

    const auto status = shell.wait_for_exit(60s);
    EXPECT_EQ(status, exited_with(1));
    ASSERT_TRUE(shell.seconds_until_exit());
    EXPECT_GE(*shell.seconds_until_exit(), 15.0) << "the message was not kept for 15 s";
    EXPECT_EQ(shell.diagnostic_lines(),
              std::vector<std::string>{std::string("[brevix] ") + message + "\n"})
        << shell.stderr_text();
}

TEST_F(FailureDisplay, ClosingTheSplashWhileTheMessageShowsEndsAtOnceWithStatus0) {
    ShellProcess shell(report_failure_app(), display_, reporting("無法建立主視窗。"));
    XWindowId window = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_single_window(shell, &window));
    ASSERT_NO_FATAL_FAILURE(wait_for_message(window));

    x11_.request_close(window);
    // The pause of the report would end in status 1; closing must not wait for it.
    EXPECT_EQ(shell.wait_for_exit(10s), exited_with(0));
}

}  // namespace
}  // namespace brevix::e2e
