// A main window whose page cannot be loaded says so in a page of the program's own, in the
// loading page's colours, with a reload button that brings the page back once the backend
// answers again; the user's choice to leave a page is asked once per navigation; a page whose
// process keeps ending gets that page too, and the window's keys keep working.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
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

class LoadFailureTest : public WindowTest {
protected:
    void start(const std::string& click_action = {}) {
        RunOptions options;
        if (!click_action.empty()) {
            options.environment.emplace_back("BREVIX_DEMO_CLICK", click_action);
        }
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the demo page never covered the window";
        const auto run = shell_->wait_for_backend_start();
        ASSERT_TRUE(run && run->listening_port);
        backend_ = *run;
    }

    void xdotool(const std::vector<std::string>& arguments) {
        EXPECT_TRUE(run_xdotool(display_.name(), arguments));
    }

    // Keys typed into `window`, given the focus first.
    void type_into(XWindowId window, const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"windowactivate", "--sync", std::to_string(window),
                                           "key", "--clearmodifiers"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        xdotool(arguments);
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

    void close_and_expect_clean_exit() {
        x11_.request_close(main_);
        EXPECT_EQ(shell_->wait_for_exit(exit_timeout), exited_with(0)) << shell_->stderr_text();
    }

    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
    DemoBackendRun backend_;
    std::vector<ChildProcess> restarted_;
};

TEST_F(LoadFailureTest, AReloadAfterTheBackendEndedShowsTheFailurePageAndBringsThePageBack) {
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
    close_and_expect_clean_exit();
}

TEST_F(LoadFailureTest, AFailedReloadOfAPageWithUnsavedWorkAsksOnce) {
    ASSERT_NO_FATAL_FAILURE(start("unsaved"));
    const auto area = x11_.inner_geometry(main_);
    ASSERT_TRUE(area);
    xdotool({"mousemove", std::to_string(area->x + area->width / 2),
             std::to_string(area->y + area->height / 2), "click", "1"});
    xdotool({"type", "--delay", "20", "draft"});
    ASSERT_NO_FATAL_FAILURE(end_backend());

    type_into(main_, {"F5"});
    const auto windows = x11_.wait_for_windows_of(shell_->pid(), 2, launch_timeout);
    ASSERT_TRUE(windows) << "no question before leaving the page";
    const auto dialog = std::ranges::find_if(*windows, [&](XWindowId w) { return w != main_; });
    ASSERT_NE(dialog, windows->end());
    // The button before the default one: leave.
    type_into(*dialog, {"shift+Tab", "Return"});
    // A second question would hold the failure page back until it was answered.
    EXPECT_TRUE(wait_for_page_colour(main_, failure_page_background))
        << "no failure page; standard error:\n"
        << shell_->stderr_text();
    EXPECT_EQ(viewable_windows_of(shell_->pid()), std::vector<XWindowId>{main_})
        << "asked again";
    close_and_expect_clean_exit();
}

}  // namespace
}  // namespace brevix::e2e
