// The shell on a Wayland compositor, as on most Linux desktops: weston, headless, with no
// screen and no input devices, started and ended by each test. Nothing here can look at the
// windows from outside, so the marks are the backend's (the page it served) and the shell's
// own (its lines, its status).

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/wayland_session.hpp"

namespace brevix::e2e {
namespace {

constexpr auto page_timeout = 60s;
constexpr auto exit_timeout = 60s;
constexpr const char* handed_over_line = "[brevix] Brevix 已在執行，已將它的視窗移到最前面。\n";

// Whether the backend has served its page to the main window.
bool page_requested(const ShellProcess& shell) {
    for (const auto& run : shell.backend_runs()) {
        for (const auto& request : run.requests) {
            if (request.starts_with("GET / HTTP/1.")) {
                return true;
            }
        }
    }
    return false;
}

// What GDK says when it is asked for a pointer that a compositor without a seat lacks.
void expect_no_pointer_questions(const ShellProcess& shell) {
    const std::string text = shell.stderr_text();
    for (const char* call : {"gdk_seat_get_pointer", "gdk_device_get_position"}) {
        EXPECT_EQ(text.find(call), std::string::npos) << text;
    }
}

class WaylandTest : public ::testing::Test {
protected:
    // The shell with the backend's page served and a tree of four on the backend's side.
    std::unique_ptr<ShellProcess> start_with_tree() {
        RunOptions options;
        options.environment = {{"BREVIX_DEMO_SPAWN", "2"}};
        auto shell = std::make_unique<ShellProcess>(install_, compositor_, options);
        EXPECT_TRUE(poll_until(page_timeout, [&] { return page_requested(*shell); }))
            << shell->stderr_text();
        EXPECT_TRUE(
            poll_until(page_timeout, [&] { return shell->backend_side_processes().size() >= 4; }));
        return shell;
    }

    WaylandSession compositor_;
    ShellInstall install_;
};

TEST_F(WaylandTest, TheMainWindowShowsTheBackendsPageAndTheEndTakesTheTree) {
    const auto shell = start_with_tree();
    ASSERT_FALSE(HasFailure());

    // Closing a window needs a seat that this compositor does not have; the ending that a
    // logout sends takes the same tree with it.
    ASSERT_EQ(::kill(shell->pid(), SIGTERM), 0);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), ended_by_signal(SIGTERM));
    EXPECT_EQ(shell->backend_side_processes(), std::vector<pid_t>{}) << "outlived the shell";
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
    expect_no_pointer_questions(*shell);
}

TEST_F(WaylandTest, TheCompositorGoingEndsTheShellAndTheTree) {
    const auto shell = start_with_tree();
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(::kill(compositor_.pid(), SIGKILL), 0);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(1)) << shell->stderr_text();
    EXPECT_TRUE(poll_until(5s, [&] { return shell->backend_side_processes().empty(); }))
        << "outlived the shell";
}

TEST_F(WaylandTest, AStartUpFailureIsShownAndTheShellEndsWithStatus1) {
    RunOptions options;
    options.environment = {{"BREVIX_DEMO_EXIT", "3"}};
    ShellProcess shell(install_, compositor_, options);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(1)) << shell.stderr_text();
    ASSERT_TRUE(shell.seconds_until_exit());
    EXPECT_GE(*shell.seconds_until_exit(), 15.0) << "the message was not kept for 15 s";
    const auto lines = shell.diagnostic_lines();
    ASSERT_EQ(lines.size(), 1U) << shell.stderr_text();
    EXPECT_TRUE(lines.front().starts_with("[brevix] 後端")) << lines.front();
    expect_no_pointer_questions(shell);
}

TEST_F(WaylandTest, ASecondStartHandsOverWithItsActivationToken) {
    // One user's session: one data folder and one runtime folder for both starts.
    const TempDir data_home("brevix-data-home");
    const TempDir runtime("brevix-runtime");
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    RunOptions session;
    session.data_home = data_home.path();
    session.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()}};
    ShellProcess first(install_, compositor_, session);
    ASSERT_TRUE(poll_until(page_timeout, [&] { return page_requested(first); }))
        << first.stderr_text();

    RunOptions options = session;
    options.environment.emplace_back("XDG_ACTIVATION_TOKEN", "brevix-test-token");
    ShellProcess second(install_, compositor_, options);
    EXPECT_EQ(second.wait_for_exit(exit_timeout), exited_with(0)) << second.stderr_text();
    EXPECT_EQ(second.diagnostic_lines(), std::vector<std::string>{handed_over_line});
    EXPECT_TRUE(second.backend_runs().empty()) << "the second start started a backend";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.backend_runs().size(), 1U);
    expect_no_pointer_questions(first);
}

}  // namespace
}  // namespace brevix::e2e
