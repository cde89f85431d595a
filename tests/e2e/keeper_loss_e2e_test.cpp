// The keeper that starts the backend is not the one place whose loss lets the backend's
// processes outlive the shell: killed with the shell, killed alone during the splash or
// after the main window opened, and on a system that refuses namespaces. Also a backend that
// forks its server and exits at once. The real shell and the demo backend, on an X display
// with a window manager.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment object, so nothing here deletes it; the variable exists to make the call happen.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto window_timeout = 60s;
constexpr auto exit_timeout = 30s;

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

RunOptions with_environment(Environment environment) {
    RunOptions options;
    options.environment = std::move(environment);
    return options;
}

std::string describe(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) {
        text += std::to_string(pid) + " (" + process_name(pid) + ", parent " +
                std::to_string(parent_process(pid)) + ") ";
    }
    return text;
}

class KeeperLossTest : public WindowTest {
protected:
    std::unique_ptr<ShellProcess> start(const ShellInstall& install, RunOptions options) {
        return std::make_unique<ShellProcess>(install, display_, std::move(options));
    }

    // Returns once the main window is there and the backend's side has at least `backend_side`
    // processes, so that a kill meets a complete tree. The window goes out through `main`.
    // GoogleTest's fatal assertions need a void function, so a shortfall is a non-fatal failure
    // here and the shell is still returned.
    std::unique_ptr<ShellProcess> start_until_main_window(const ShellInstall& install,
                                                          RunOptions options,
                                                          std::size_t backend_side,
                                                          XWindowId* main) {
        auto shell = start(install, std::move(options));
        wait_for_main_window(*shell, main);
        const bool all_there = poll_until(
            window_timeout, [&] { return shell->backend_side_processes().size() >= backend_side; });
        EXPECT_TRUE(all_there) << describe(shell->backend_side_processes());
        return shell;
    }
};

// --- the shell and its keeper killed at the same moment (pkill -9 brevix) -------------------

struct TreeCase {
    // Also becomes part of the test's name, so it may hold just characters that GoogleTest allows
    // there.
    const char* name;
    // The environment variable, with its value below, that decides what processes the demo backend
    // starts.
    const char* variable;
    const char* value;
    std::size_t backend_side;  // keeper, holder, backend and what it started, at least
};

void PrintTo(const TreeCase& tree_case, std::ostream* out) {
    *out << tree_case.name;
}

// The fixture already brings GoogleTest's Test base, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test.
class KilledTogether : public KeeperLossTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(KilledTogether, NothingOfTheBackendSurvives) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(
        install, with_environment({{GetParam().variable, GetParam().value}}),
        GetParam().backend_side, &main);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t keeper = shell->keeper();
    ASSERT_NE(keeper, 0) << describe(shell->backend_side_processes());

    const auto killed_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(shell->pid(), SIGKILL), 0);
    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    EXPECT_TRUE(poll_until(1s, [&] { return shell->backend_side_processes().empty(); }))
        << "survivors: " << describe(shell->backend_side_processes());
    std::cout << "[ timing ] shell and keeper killed to the last backend process gone: "
              << seconds_since(killed_at) << " s\n";
}

// The minimum counts keeper, holder and backend plus what the backend starts: 3 + 5 = 8 for the
// chain and 3 + 1 = 4 for the daemon. The last argument names the tests after their cases instead
// of numbering them.
INSTANTIATE_TEST_SUITE_P(Trees, KilledTogether,
                         ::testing::Values(TreeCase{"ChainOfFive", "BREVIX_DEMO_SPAWN", "5", 8},
                                           TreeCase{"Daemon", "BREVIX_DEMO_ESCAPE", "daemon", 4}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the keeper killed alone --------------------------------------------------------------

TEST_F(KeeperLossTest, DuringTheSplashIsAStartFailureWithoutABusyLoop) {
    ShellInstall install;
    auto shell = start(install, with_environment({{"BREVIX_DEMO_SPAWN", "2"},
                                                  {"BREVIX_DEMO_LISTEN_DELAY_MS", "600000"}}));
    ASSERT_TRUE(shell->wait_for_backend_start());
    ASSERT_TRUE(
        poll_until(window_timeout, [&] { return shell->backend_side_processes().size() >= 5; }));
    const pid_t keeper = shell->keeper();
    ASSERT_NE(keeper, 0);

    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    const double cpu_share =
        cpu_share_during(shell->pid(), [] { std::this_thread::sleep_for(4s); });
    std::cout << "[ figure ] shell CPU over 4 s after the keeper's end: " << cpu_share * 100
              << " %\n";
    EXPECT_LT(cpu_share, 0.10);

    const std::string line = "[brevix] 後端啟動失敗：the process keeper ended unexpectedly\n";
    EXPECT_TRUE(shell->wait_for_stderr(line, 5s)) << shell->stderr_text();
    const auto windows = x11_.wait_for_windows_of(shell->pid(), 1, window_timeout);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(poll_until(window_timeout, [&] {
        auto picture = x11_.capture(windows->front());
        return picture && look_at_splash_page(*picture).shows_message_only();
    })) << "the splash shows the message";
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the keeper";
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(1)) << shell->stderr_text();
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{line});
}

TEST_F(KeeperLossTest, AfterTheMainWindowLeavesNothingOnceItCloses) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(
        install, with_environment({{"BREVIX_DEMO_SPAWN", "2"}, {"BREVIX_DEMO_ESCAPE", "daemon"}}),
        6, &main);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t keeper = shell->keeper();
    ASSERT_NE(keeper, 0);

    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    std::this_thread::sleep_for(500ms);
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
}

// A keeper held stopped (SIGSTOP) never answers the stop. The closed window leaves the
// screen at once all the same; the shell leaves within the stop's bound of 5 s, however it is
// then asked to end, and says once what it left. A keeper that goes on again in time lets
// the stop complete, with nothing to say.
struct StoppedKeeperCase {
    const char* name;
    int signal_during_stop;  // 0: none, the close alone
    bool resumed = false;    // the keeper goes on once the window is off the screen
};

void PrintTo(const StoppedKeeperCase& stop_case, std::ostream* out) {
    *out << stop_case.name;
}

class StoppedKeeper : public KeeperLossTest,
                      public ::testing::WithParamInterface<StoppedKeeperCase> {};

TEST_P(StoppedKeeper, TheWindowGoesAtOnceAndTheShellWithinTheStopsBound) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell =
        start_until_main_window(install, with_environment({{"BREVIX_DEMO_SPAWN", "2"}}), 5, &main);
    ASSERT_FALSE(HasFatalFailure());
    const pid_t keeper = shell->keeper();
    ASSERT_NE(keeper, 0);

    ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(main);
    const bool gone = poll_until(
        1s, [&] { return !x11_.is_viewable(main); }, 5ms);
    // The shell begins its stop as it takes the window off the screen.
    const auto off_screen_at = std::chrono::steady_clock::now();
    std::cout << "[ figure ] close request to the window off the screen: "
              << seconds_since(closed_at) * 1000 << " ms\n";
    EXPECT_TRUE(gone) << "the closed window stays on screen";
    if (GetParam().resumed) {
        ASSERT_EQ(::kill(keeper, SIGCONT), 0);
    }
    const int signal_number = GetParam().signal_during_stop;
    if (signal_number != 0) {
        ASSERT_EQ(::kill(shell->pid(), signal_number), 0);
    }
    const auto status = shell->wait_for_exit(exit_timeout);
    const double took = seconds_since(closed_at);
    (void)::kill(keeper, SIGCONT);
    std::cout << "[ figure ] close to exit: " << took << " s\n";
    EXPECT_EQ(status, signal_number == 0 ? exited_with(0) : ended_by_signal(signal_number))
        << shell->stderr_text();
    const std::string left_line =
        "[brevix] the backend's processes had not all ended 5 s after they were killed; going "
        "on without them\n";
    EXPECT_EQ(shell->diagnostic_lines(), GetParam().resumed ? std::vector<std::string>{}
                                                            : std::vector<std::string>{left_line});
    if (GetParam().resumed) {
        EXPECT_LT(took, 5.5);
    } else {
        // The stop's bound runs from its start, the window leaving the screen (on a busy
        // machine the close request can wait a while before the shell takes it), to its end,
        // when it writes its line: timed by the system's stamp on that write, since the exit
        // after it (the engine's large process taken down by the kernel) can be noticed late.
        // The exit then follows at once.
        const auto since_launch = [&](std::chrono::steady_clock::time_point moment) {
            return std::chrono::duration<double>(moment - shell->started_at()).count();
        };
        const double exited = since_launch(closed_at) + took;
        const double stop_began = since_launch(off_screen_at);
        const double given_up = shell->seconds_until_written(left_line).value_or(exited);
        std::cout << "[ figure ] window off the screen to the stop giving up: "
                  << given_up - stop_began << " s\n";
        EXPECT_LT(given_up - stop_began, 5.5);
        EXPECT_LT(exited - given_up, 2.0) << "the shell lingered after its stop gave up";
    }
    // The keeper, free again, ends what it kept (or the kernel did, with the shell).
    EXPECT_TRUE(poll_until(exit_timeout, [&] { return shell->backend_side_processes().empty(); }))
        << describe(shell->backend_side_processes());
}

INSTANTIATE_TEST_SUITE_P(Ends, StoppedKeeper,
                         ::testing::Values(StoppedKeeperCase{"Resumed", 0, true},
                                           StoppedKeeperCase{"Close", 0},
                                           StoppedKeeperCase{"Terminate", SIGTERM},
                                           StoppedKeeperCase{"Interrupt", SIGINT},
                                           StoppedKeeperCase{"HangUp", SIGHUP}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- where the system refuses namespaces ------------------------------------------------------

class WithoutNamespaces : public KeeperLossTest {
protected:
    // The shell where the system refuses new namespaces, as where unprivileged user
    // namespaces are switched off: in a user namespace of its own whose limits allow no
    // further user or PID namespace. Its main window open, at least `backend_side`
    // processes on the backend's side.
    std::unique_ptr<ShellProcess> start_until_main_window(const ShellInstall& install,
                                                          std::size_t backend_side,
                                                          XWindowId* main) {
        // Hides the base class's function of the same name, with the environment fixed: two
        // spawned processes and a daemon.
        RunOptions options =
            with_environment({{"BREVIX_DEMO_SPAWN", "2"}, {"BREVIX_DEMO_ESCAPE", "daemon"}});
        // Being mapped to root lets sh write the limits, which apply to the new user namespace and
        // not to the rest of the system. The && keeps the shell from starting if a limit could not
        // be set. In sh -c the next argument becomes $0, here the shell program, and later ones
        // become $@. unshare and sh both replace themselves through exec, so the process id stays
        // that of the shell, which keeper_of() relies on.
        options.arguments = {"--user",
                             "--map-root-user",
                             "/bin/sh",
                             "-c",
                             "echo 0 > /proc/sys/user/max_user_namespaces && "
                             "echo 0 > /proc/sys/user/max_pid_namespaces && exec \"$0\" \"$@\"",
                             install.shell_program().string()};
        auto shell = std::make_unique<ShellProcess>("/usr/bin/unshare", display_, options);
        wait_for_main_window(*shell, main);
        EXPECT_TRUE(poll_until(window_timeout, [&] {
            return shell->backend_side_processes().size() >= backend_side;
        })) << describe(shell->backend_side_processes());
        const auto run = shell->wait_for_backend_start();
        EXPECT_TRUE(run);
        // EXPECT_TRUE does not leave the function, so an empty result must not be dereferenced
        // here.
        if (run) {
            // Checks the set-up itself: the tests of this class mean something just when the
            // backend was really started without a namespace.
            EXPECT_EQ(read_file("/proc/" + std::to_string(run->pid) + "/timerslack_ns"), "50001\n")
                << "started without a namespace";
        }
        return shell;
    }
};

// The keeper stays alive here, so this covers the ordinary close without namespaces; the next test
// takes the keeper away first.
TEST_F(WithoutNamespaces, ClosingTheMainWindowEndsTheTree) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(install, 6, &main);
    ASSERT_FALSE(HasFatalFailure());
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
}

// The backend's first process dies with the keeper, and what the keeper held comes to the
// shell, which ends it when the main window closes.
TEST_F(WithoutNamespaces, TheShellEndsWhatAKeeperKilledAloneHeld) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(install, 6, &main);
    ASSERT_FALSE(HasFatalFailure());
    const auto run = shell->wait_for_backend_start();
    ASSERT_TRUE(run);
    const pid_t keeper = shell->keeper();
    ASSERT_NE(keeper, 0);

    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    EXPECT_TRUE(poll_until(5s, [&] { return !process_alive(run->pid); }))
        << "the backend's first process dies with the keeper";
    EXPECT_NE(describe(shell->backend_side_processes()), "") << "the rest waits for the close";
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
}

// --- a launcher that forks its server and exits ----------------------------------------------

TEST_F(KeeperLossTest, ABackendThatForksItsServerAndExitsIsServed) {
    ShellInstall install;
    XWindowId main = 0;
    // The started process exits on purpose, so it cannot be counted on and the minimum is lower
    // than in the other tests.
    auto shell = start_until_main_window(
        install, with_environment({{"BREVIX_DEMO_FORK_AND_EXIT", "1"}}), 2, &main);
    ASSERT_FALSE(HasFatalFailure());
    const auto runs = shell->backend_runs();
    ASSERT_FALSE(runs.empty());
    // Looked at while the main window is open, so the shell has kept serving a backend whose first
    // process had already ended with status 0.
    EXPECT_EQ(runs.front().exit_status, 0) << "the started process itself has exited";
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
    // No diagnostic line either: the early exit of the started process is not reported as a
    // failure.
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brevix::e2e
