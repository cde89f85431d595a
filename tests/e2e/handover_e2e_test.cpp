// The web processes behind the windows, seen from outside: which one draws the main window's
// page after the hand-over from the splash window, and what happens when it ends.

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
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

// Large enough for the main window and its frame.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto window_timeout = 60s;

// The shell's web processes, by their command name (cut to 15 characters by the kernel).
std::vector<pid_t> web_processes(const ShellProcess& shell) {
    std::vector<pid_t> found;
    for (const pid_t pid : shell.descendants()) {
        const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (comm.starts_with("WebKitWebProces")) {
            found.push_back(pid);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class HandOverTest : public WindowTest {};

// Starting a web process is most of what a second web view costs before it shows anything,
// so the main window's page is drawn by the process that drew the splash.
TEST_F(HandOverTest, MainWindowsPageIsDrawnByTheSplashsWebProcess) {
    ShellInstall install;
    RunOptions options;
    // Time to look at the splash before the main window replaces it.
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "8000");
    ShellProcess shell(install, display_, options);

    const auto splash = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
    ASSERT_TRUE(splash) << shell.stderr_text();
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        const auto picture = x11_.capture(splash->front());
        return picture && look_at_splash_page(*picture).shows_loading_page();
    })) << "the splash never showed its page";
    const std::vector<pid_t> splash_processes = web_processes(shell);
    ASSERT_EQ(splash_processes.size(), 1U);

    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    ASSERT_TRUE(wait_for_backend_page(main));
    EXPECT_EQ(web_processes(shell), splash_processes);
}

// How often the main window's page was asked for, over every run of the backend.
std::size_t page_requests(const ShellProcess& shell) {
    std::size_t count = 0;
    for (const auto& run : shell.backend_runs()) {
        count += static_cast<std::size_t>(std::ranges::count_if(
            run.requests,
            [](const std::string& request) { return request.starts_with("GET / "); }));
    }
    return count;
}

// A page whose web process has died (killed here, as a crash would end it) is loaded again
// rather than left blank; a second death within the minute is not answered with a reload.
TEST_F(HandOverTest, PageIsLoadedAgainWhenItsWebProcessEnds) {
    ShellInstall install;
    ShellProcess shell(install, display_);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    ASSERT_TRUE(wait_for_backend_page(main));
    const std::size_t loads = page_requests(shell);
    ASSERT_GE(loads, 1U);

    const std::vector<pid_t> before = web_processes(shell);
    ASSERT_EQ(before.size(), 1U);
    ASSERT_EQ(::kill(before.front(), SIGKILL), 0);
    ASSERT_TRUE(poll_until(window_timeout, [&] { return page_requests(shell) > loads; }))
        << "the page was not asked for again\n"
        << shell.stderr_text();
    ASSERT_TRUE(wait_for_backend_page(main)) << "the page did not come back";
    const std::vector<pid_t> after = web_processes(shell);
    ASSERT_EQ(after.size(), 1U);
    EXPECT_NE(after, before);

    const std::size_t reloaded = page_requests(shell);
    ASSERT_EQ(::kill(after.front(), SIGKILL), 0);
    EXPECT_TRUE(shell.wait_for_stderr("lost its process again; not reloading it", window_timeout))
        << shell.stderr_text();
    EXPECT_EQ(page_requests(shell), reloaded);
    EXPECT_TRUE(shell.running());

    // Not a stale picture: the failure page, in the loading page's colours, and the window's
    // reload key brings the page back.
    ASSERT_TRUE(wait_for_page_colour(main, splash_background)) << "no failure page";
    EXPECT_TRUE(run_xdotool(display_.name(), {"windowactivate", "--sync", std::to_string(main), "key", "F5"}));
    EXPECT_TRUE(poll_until(window_timeout, [&] { return page_requests(shell) > reloaded; }))
        << "F5 did not ask for the page";
    EXPECT_TRUE(wait_for_backend_page(main)) << "the page did not come back";
}

}  // namespace
}  // namespace brevix::e2e
