// The hand-over from the splash window to the main window, seen from outside: which web
// process draws the main window's page.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brevix::e2e
