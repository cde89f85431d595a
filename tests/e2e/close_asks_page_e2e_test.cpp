// Closing the main window asks its page first, as a browser tab does: a page with unsaved work
// gets the question whether to leave, staying keeps the window and the backend, leaving ends
// both; a page that does not object closes at once. The dialogs pages raise carry the
// product's name as their title, never the page's address. A page that cannot be loaded (the
// backend ended) gives the program's own failure page, in the loading page's colours, whose
// reload brings the page back once the backend answers again; leaving a page with unsaved work
// for a load that then fails is asked once.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto launch_timeout = 30s;
constexpr auto exit_timeout = 30s;
// The failure page has the loading page's background.
constexpr Rgb failure_page_background = splash_background;

class CloseAsksPageTest : public WindowTest {
protected:
    // Starts the shell on the demo backend's page (its click page for `action`, if any).
    void start(const std::string& action = {}) {
        RunOptions options;
        if (!action.empty()) {
            options.environment.emplace_back("BREVIX_DEMO_CLICK", action);
        }
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the demo page never covered the window";
        const auto run = shell_->wait_for_backend_start();
        ASSERT_TRUE(run && run->listening_port);
        backend_ = *run;
    }

    void xdotool(const std::vector<std::string>& arguments) {
        SpawnOptions spawn;
        spawn.program = "xdotool";
        spawn.arguments = arguments;
        spawn.environment.set("DISPLAY", display_.name());
        auto tool = ChildProcess::spawn(spawn);
        EXPECT_EQ(tool.wait_for(30s), exited_with(0)) << "xdotool";
    }

    void click_main_window() {
        const auto area = x11_.inner_geometry(main_);
        ASSERT_TRUE(area);
        xdotool({"mousemove", std::to_string(area->x + area->width / 2),
                 std::to_string(area->y + area->height / 2), "click", "1"});
    }

    // The shell's window beside the main one: the dialog a page raised.
    [[nodiscard]] std::optional<XWindowId> wait_for_dialog() {
        const auto windows = x11_.wait_for_windows_of(shell_->pid(), 2, launch_timeout);
        if (!windows) {
            return std::nullopt;
        }
        for (const XWindowId window : *windows) {
            if (window != main_) {
                return window;
            }
        }
        return std::nullopt;
    }

    // Keys typed into `dialog`, which has the focus as the shell gave it.
    void type_into(XWindowId dialog, const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"windowactivate", "--sync", std::to_string(dialog),
                                           "key", "--clearmodifiers"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        xdotool(arguments);
    }

    void expect_window_and_backend_alive() {
        EXPECT_TRUE(x11_.is_viewable(main_)) << "the main window went away";
        EXPECT_TRUE(shell_->running()) << shell_->stderr_text();
        EXPECT_FALSE(shell_->backend_side_processes().empty()) << "the backend was ended";
    }

    void expect_clean_exit() {
        EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
        EXPECT_TRUE(shell_->backend_side_processes().empty()) << "the backend outlived the shell";
    }

    // The backend ends as a crash would end it; the shell does not watch it after the start.
    void end_backend() {
        ASSERT_EQ(::kill(backend_.pid, SIGKILL), 0);
        if (!restarted_.empty()) {
            ASSERT_TRUE(restarted_.back().wait_for(launch_timeout));  // reaped here
            return;
        }
        ASSERT_TRUE(poll_until(launch_timeout, [&] { return ::kill(backend_.pid, 0) != 0; }));
    }

    // A backend on the same port again, writing to the same record.
    void start_backend_again() {
        SpawnOptions spawn;
        spawn.program = *install_.backend_program();
        spawn.arguments = {std::to_string(*backend_.listening_port)};
        spawn.environment.set("BREVIX_DEMO_RECORD", shell_->backend_record_path().string());
        const std::size_t runs_before = shell_->backend_runs().size();
        restarted_.push_back(ChildProcess::spawn(spawn));
        EXPECT_TRUE(poll_until(launch_timeout, [&] {
            const auto runs = shell_->backend_runs();
            return runs.size() > runs_before && runs.back().listening_port;
        })) << "the backend never listened again";
        backend_ = shell_->backend_runs().back();
    }

    [[nodiscard]] std::size_t page_requests() const {
        std::size_t count = 0;
        for (const auto& run : shell_->backend_runs()) {
            count += static_cast<std::size_t>(std::ranges::count_if(
                run.requests, [](const std::string& r) { return r.starts_with("GET / "); }));
        }
        return count;
    }

    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
    DemoBackendRun backend_;
    std::vector<ChildProcess> restarted_;
};

TEST_F(CloseAsksPageTest, UnsavedWorkAsksWhetherToLeaveStayKeepsEverythingLeaveEndsIt) {
    ASSERT_NO_FATAL_FAILURE(start("unsaved"));
    ASSERT_NO_FATAL_FAILURE(click_main_window());
    xdotool({"type", "--delay", "20", "draft"});

    const auto asked_at = std::chrono::steady_clock::now();
    x11_.request_close(main_);
    auto dialog = wait_for_dialog();
    ASSERT_TRUE(dialog) << "no question before leaving the page";
    std::cout << "[ timing ] close to the question on screen: " << seconds_since(asked_at)
              << " s\n";
    EXPECT_EQ(x11_.title(*dialog), "Brevix");
    // Enter takes the focused default: stay.
    type_into(*dialog, {"Return"});
    ASSERT_TRUE(poll_until(10s, [&] { return !x11_.exists(*dialog); })) << "the dialog stayed";
    // Give a wrongly continued close the time to show.
    std::this_thread::sleep_for(1s);
    expect_window_and_backend_alive();

    x11_.request_close(main_);
    dialog = wait_for_dialog();
    ASSERT_TRUE(dialog) << "staying once does not stop the next close from asking";
    // The button before the default one: leave.
    type_into(*dialog, {"shift+Tab", "Return"});
    const auto left_at = std::chrono::steady_clock::now();
    expect_clean_exit();
    std::cout << "[ timing ] leave to shell exit: " << seconds_since(left_at) << " s\n";
}

TEST_F(CloseAsksPageTest, APageThatDoesNotObjectClosesAtOnce) {
    // The demo's plain page has no handler; the unsaved page has one that lets an untouched
    // page go.
    for (const std::string action : {"", "unsaved"}) {
        SCOPED_TRACE("page: " + (action.empty() ? std::string("plain") : action));
        ASSERT_NO_FATAL_FAILURE(start(action));
        TopLevelWatch watch(display_.name());
        const auto closed_at = std::chrono::steady_clock::now();
        x11_.request_close(main_);
        expect_clean_exit();
        std::cout << "[ timing ] close to shell exit, no objection: " << seconds_since(closed_at)
                  << " s\n";
        // No question came up between the close and the exit. A window already gone when
        // its event is taken in has no pid any more; on the test's display it was the shell's.
        const auto asked = std::ranges::count_if(watch.events(), [&](const auto& event) {
            return event.change == TopLevelWatch::Change::mapped &&
                   (!event.pid || *event.pid == shell_->pid());
        });
        EXPECT_EQ(asked, 0) << "a window came up after the close";
    }
}

TEST_F(CloseAsksPageTest, APageThatHangsWhenAskedDoesNotKeepTheWindowFromClosing) {
    ASSERT_NO_FATAL_FAILURE(start("hang"));
    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(main_);
    // The engine may give up on the page by itself; if not, a close once the page has had
    // its time closes without it.
    if (!poll_until(3s, [&] { return !x11_.exists(main_); })) {
        x11_.request_close(main_);
    }
    expect_clean_exit();
    std::cout << "[ timing ] close to shell exit, page hanging in beforeunload: "
              << seconds_since(closed_at) << " s\n";
}

TEST_F(CloseAsksPageTest, APagesAlertIsTitledWithTheProductName) {
    ASSERT_NO_FATAL_FAILURE(start("alert:Saved."));
    ASSERT_NO_FATAL_FAILURE(click_main_window());
    const auto dialog = wait_for_dialog();
    ASSERT_TRUE(dialog) << "the alert never showed";
    EXPECT_EQ(x11_.title(*dialog), "Brevix");
    type_into(*dialog, {"Return"});
    ASSERT_TRUE(poll_until(10s, [&] { return !x11_.exists(*dialog); })) << "the alert stayed";
    expect_window_and_backend_alive();
    x11_.request_close(main_);
    expect_clean_exit();
}

TEST_F(CloseAsksPageTest, AReloadAfterTheBackendEndedShowsTheFailurePageAndBringsThePageBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    // F5 and the page's button (focused on the page, so Return presses it) alike.
    for (const std::string reload_key : {"F5", "Return"}) {
        SCOPED_TRACE("reload by " + reload_key);
        ASSERT_NO_FATAL_FAILURE(end_backend());
        type_into(main_, {"F5"});
        ASSERT_TRUE(wait_for_page_colour(main_, failure_page_background))
            << "no failure page; standard error:\n"
            << shell_->stderr_text();
        EXPECT_TRUE(shell_->running());
        EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_});

        ASSERT_NO_FATAL_FAILURE(start_backend_again());
        const std::size_t loads = page_requests();
        type_into(main_, {reload_key});
        EXPECT_TRUE(poll_until(launch_timeout, [&] { return page_requests() > loads; }))
            << "the page was not asked for";
        EXPECT_TRUE(wait_for_backend_page(main_)) << "the page did not come back";
    }
    x11_.request_close(main_);
    expect_clean_exit();
}

TEST_F(CloseAsksPageTest, AFailedReloadOfAPageWithUnsavedWorkAsksOnce) {
    ASSERT_NO_FATAL_FAILURE(start("unsaved"));
    ASSERT_NO_FATAL_FAILURE(click_main_window());
    xdotool({"type", "--delay", "20", "draft"});
    ASSERT_NO_FATAL_FAILURE(end_backend());

    type_into(main_, {"F5"});
    const auto dialog = wait_for_dialog();
    ASSERT_TRUE(dialog) << "no question before leaving the page";
    // The button before the default one: leave.
    type_into(*dialog, {"shift+Tab", "Return"});
    // A second question would hold the failure page back until it was answered.
    EXPECT_TRUE(wait_for_page_colour(main_, failure_page_background))
        << "no failure page; standard error:\n"
        << shell_->stderr_text();
    EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_})
        << "asked again";
    x11_.request_close(main_);
    expect_clean_exit();
}

}  // namespace
}  // namespace brevix::e2e
