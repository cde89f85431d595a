// The web processes behind the windows, seen from outside: which one draws the main window's
// page after the hand-over from the splash window, what happens when it ends, and what the
// shell's own process sets up to draw on a machine without a GPU.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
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

class HandOverTest : public WindowTest {
protected:
    // Waits until the shell's one window, the splash, shows the loading page.
    void wait_for_splash_page(const ShellProcess& shell) {
        const auto splash = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
        ASSERT_TRUE(splash) << shell.stderr_text();
        ASSERT_TRUE(poll_until(window_timeout, [&] {
            const auto picture = x11_.capture(splash->front());
            return picture && look_at_splash_page(*picture).shows_loading_page();
        })) << "the splash never showed its page";
    }
};

// Starting a web process is most of what a second web view costs before it shows anything,
// so the main window's page is drawn by the process that drew the splash.
TEST_F(HandOverTest, MainWindowsPageIsDrawnByTheSplashsWebProcess) {
    ShellInstall install;
    RunOptions options;
    // Time to look at the splash before the main window replaces it.
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "8000");
    ShellProcess shell(install, display_, options);

    ASSERT_NO_FATAL_FAILURE(wait_for_splash_page(shell));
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

// Threads of the shell's own process that Mesa's software rasteriser started (one per core,
// named by it), which a process that sets up no GL never has.
std::size_t rasteriser_threads(const ShellProcess& shell) {
    std::size_t count = 0;
    std::error_code ended;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(shell.pid()) + "/task", ended)) {
        count += read_file(task.path() / "comm").starts_with("llvmpipe") ? 1 : 0;
    }
    return count;
}

// A machine whose GL can only be the software rasteriser: no GPU render node at all.
bool machine_without_render_node() {
    std::error_code missing;
    for (const auto& node : std::filesystem::directory_iterator("/dev/dri", missing)) {
        if (node.path().filename().string().starts_with("renderD")) {
            return false;
        }
    }
    return true;
}

// The shell started as a user without any switch of the engine's or Mesa's own, plus `extra`.
RunOptions without_drawing_switches(std::vector<std::pair<std::string, std::string>> extra) {
    RunOptions options;
    for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
                             "LIBGL_ALWAYS_SOFTWARE"}) {
        options.environment.emplace_back(name, std::nullopt);
    }
    for (auto& [name, value] : extra) {
        options.environment.emplace_back(std::move(name), std::move(value));
    }
    return options;
}

// Where no GPU draws, the shell's own process sets up no GL from its first web view on: the
// splash shows without a rasteriser thread in it, and the main window, drawn in software too,
// still paints its page.
TEST_F(HandOverTest, WithoutGpuTheShellsProcessSetsUpNoGlAndItsWindowsStillPaint) {
    if (!machine_without_render_node()) {
        GTEST_SKIP() << "this machine has a render node: the shell composites there";
    }
    ShellInstall install;
    ShellProcess shell(install, display_,
                       without_drawing_switches({{"BREVIX_DEMO_LISTEN_DELAY_MS", "8000"}}));
    ASSERT_NO_FATAL_FAILURE(wait_for_splash_page(shell));
    EXPECT_EQ(rasteriser_threads(shell), 0U) << "while the splash shows";
    ASSERT_EQ(viewable_windows_of(shell.pid()).size(), 1U) << "the splash was gone already";

    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    ASSERT_TRUE(wait_for_backend_page(main));
    EXPECT_EQ(rasteriser_threads(shell), 0U) << "with the main window's page painted";
}

// The user's own word for the engine keeps its meaning: compositing asked for (which on this
// machine runs through the software rasteriser) is what the shell's process then sets up.
TEST_F(HandOverTest, TheUsersCompositingSwitchIsHeeded) {
    if (!machine_without_render_node()) {
        GTEST_SKIP() << "this machine has a render node: its GL threads are the GPU driver's";
    }
    ShellInstall install;
    ShellProcess shell(install, display_,
                       without_drawing_switches({{"BREVIX_DEMO_LISTEN_DELAY_MS", "3600000"},
                                                 {"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}));
    ASSERT_TRUE(x11_.wait_for_windows_of(shell.pid(), 1, window_timeout)) << shell.stderr_text();
    EXPECT_TRUE(poll_until(window_timeout, [&] { return rasteriser_threads(shell) > 0; }))
        << "no rasteriser thread in the shell's process";
}

}  // namespace
}  // namespace brevix::e2e
