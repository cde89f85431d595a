// No backend process outlives the shell, however the shell ends and whatever the backend's
// processes do; a backend that ends early is reported at once; only the backend's own socket
// opens the main window; diagnostics never hold the shell up. The real shell and the demo
// backend, on an X display with a window manager.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"
#include "platform/socket.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto window_timeout = 60s;
constexpr auto exit_timeout = 30s;
constexpr const char* start_failed_prefix = "[brevix] 後端啟動失敗：";

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

RunOptions with_environment(Environment environment) {
    RunOptions options;
    options.environment = std::move(environment);
    return options;
}

class ContainmentTest : public WindowTest {
protected:
    // The shell with its main window on screen, and the backend's side fully started: at
    // least `backend_side` processes of it running.
    std::unique_ptr<ShellProcess> start_until_main_window(const ShellInstall& install,
                                                          RunOptions options,
                                                          std::size_t backend_side,
                                                          XWindowId* main) {
        auto shell = std::make_unique<ShellProcess>(install, display_, std::move(options));
        wait_for_main_window(*shell, main);
        const bool all_there = poll_until(
            window_timeout, [&] { return shell->backend_side_processes().size() >= backend_side; });
        EXPECT_TRUE(all_there) << shell->backend_side_processes().size()
                               << " processes on the backend's side";
        return shell;
    }

    void close_splash_showing_message(ShellProcess& shell) {
        const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
        ASSERT_TRUE(windows);
        const bool shown = poll_until(window_timeout, [&] {
            auto picture = x11_.capture(windows->front());
            return picture && look_at_splash_page(*picture).shows_message_only();
        });
        EXPECT_TRUE(shown) << "the splash shows the message";
        x11_.request_close(windows->front());
        EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    }
};

// The processes with their names and parents, for a failure message.
std::string describe(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) {
        std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty()) {
            name.pop_back();
        }
        text += std::to_string(pid) + " (" + name + ", parent " +
                std::to_string(parent_process(pid)) + ") ";
    }
    return text;
}

// --- however the shell ends ------------------------------------------------------------

struct SignalCase {
    const char* name;
    int signal_number;
};

void PrintTo(const SignalCase& signal_case, std::ostream* out) {
    *out << signal_case.name;
}

class EndedBySignal : public ContainmentTest, public ::testing::WithParamInterface<SignalCase> {};

// A logout, Ctrl-C in a terminal, a plain kill: the backend's tree goes first, then the shell
// ends by the signal, as its parent expects. SIGKILL leaves the shell no say: its keeper
// ends the tree as soon as the shell is gone.
TEST_P(EndedBySignal, TheBackendsTreeIsEndedAndTheShellEndsByTheSignal) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(
        install, with_environment({{"BREVIX_DEMO_SPAWN", "2"}, {"BREVIX_DEMO_ESCAPE", "daemon"}}),
        5, &main);
    ASSERT_FALSE(HasFatalFailure());

    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(shell->pid(), GetParam().signal_number), 0);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), ended_by_signal(GetParam().signal_number));
    if (GetParam().signal_number == SIGKILL) {
        EXPECT_TRUE(poll_until(5s, [&] { return shell->backend_side_processes().empty(); }))
            << describe(shell->backend_side_processes());
        std::cout << "[ timing ] SIGKILL to the last backend process gone: "
                  << seconds_since(sent_at) << " s\n";
    } else {
        EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
        std::cout << "[ timing ] signal to exit, tree gone: " << seconds_since(sent_at) << " s\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}, SignalCase{"Kill", SIGKILL}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ContainmentTest, LosingTheDisplayEndsTheBackendsTreeWithOneLine) {
    DisplaySession own_display;
    ShellInstall install;
    RunOptions options = with_environment({{"BREVIX_DEMO_SPAWN", "2"}});
    ShellProcess shell(install, own_display, options);
    ASSERT_TRUE(shell.wait_for_backend_start());
    {
        // Closed before the server goes, or the test's own connection would end the test.
        X11Connection own_x11(own_display.name());
        ASSERT_TRUE(own_x11.wait_for_windows_of(shell.pid(), 1, window_timeout));
    }
    ASSERT_TRUE(
        poll_until(window_timeout, [&] { return shell.backend_side_processes().size() >= 4; }));

    ASSERT_EQ(::kill(own_display.server_pid(), SIGKILL), 0);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(1));
    EXPECT_EQ(describe(shell.backend_side_processes()), "") << "outlived the shell";
    EXPECT_EQ(shell.diagnostic_lines(),
              std::vector<std::string>{
                  "[brevix] brevix-shell: the connection to the display was lost\n"});
}

// --- whatever the backend's processes do ---------------------------------------------------

struct EscapeCase {
    const char* name;
    const char* mode;
    std::size_t backend_side;  // the keeper, the backend and what it started, at least
};

void PrintTo(const EscapeCase& escape_case, std::ostream* out) {
    *out << escape_case.name;
}

class EscapedDescendants : public ContainmentTest,
                           public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapedDescendants, AreEndedWhenTheMainWindowCloses) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(
        install, with_environment({{"BREVIX_DEMO_ESCAPE", GetParam().mode}}),
        GetParam().backend_side, &main);
    ASSERT_FALSE(HasFatalFailure());

    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    std::cout << "[ timing ] " << GetParam().name
              << ": close to exit, tree gone: " << seconds_since(closed_at) << " s\n";
    EXPECT_EQ(describe(shell->backend_side_processes()), "") << "outlived the shell";
    EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, EscapedDescendants,
                         ::testing::Values(EscapeCase{"DoubleForkAndSetsid", "daemon", 3},
                                           EscapeCase{"ForkAndExitChain", "chain:30", 3},
                                           EscapeCase{"StormOf200", "storm:200", 202},
                                           EscapeCase{"StormWithAnEscapedSigcontSender",
                                                      "sigcont-storm:200", 203}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The stop needs no descriptor per process: a large tree under a small descriptor limit is
// ended whole.
TEST_F(ContainmentTest, LargeTreeUnderASmallDescriptorLimitIsEndedWhole) {
    ShellInstall install;
    XWindowId main = 0;
    RunOptions options = with_environment({{"BREVIX_DEMO_ESCAPE", "storm:500"}});
    options.open_files_limit = 64;
    auto shell = start_until_main_window(install, options, 502, &main);
    ASSERT_FALSE(HasFatalFailure());

    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0)) << shell->stderr_text();
    const auto survivors = shell->backend_side_processes();
    EXPECT_EQ(survivors.size(), 0U)
        << "survivors, the first: "
        << describe(
               {survivors.begin(), survivors.begin() + std::min<std::size_t>(survivors.size(), 3)})
        << "\n"
        << shell->stderr_text();
}

// A debugger or tracer holding the backend must not hold the window or the shell.
TEST_F(ContainmentTest, TracedBackendDoesNotHoldTheShell) {
    ShellInstall install;
    XWindowId main = 0;
    auto shell = start_until_main_window(install, RunOptions{}, 2, &main);
    ASSERT_FALSE(HasFatalFailure());
    const auto run = shell->wait_for_backend_start();
    ASSERT_TRUE(run);

    // The tracer is a thread of the test that attaches and never waits for its tracee.
    std::atomic<bool> attached{false};
    std::atomic<bool> done{false};
    std::jthread tracer([&] {
        attached = ::ptrace(PTRACE_SEIZE, run->pid, nullptr, nullptr) == 0;
        while (!done) {
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(poll_until(5s, [&] { return attached.load(); })) << std::strerror(errno);

    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(main);
    const auto status = shell->wait_for_exit(exit_timeout);
    const double took = seconds_since(closed_at);
    done = true;
    EXPECT_EQ(status, exited_with(0)) << shell->stderr_text();
    std::cout << "[ timing ] traced backend: close to exit " << took << " s\n";
}

// --- early ends, other programs' sockets, standard streams ---------------------------------

struct EarlyEndCase {
    const char* name;
    const char* backend_script;  // installed as the backend
    const char* reported;        // after "後端啟動失敗："
};

void PrintTo(const EarlyEndCase& early_case, std::ostream* out) {
    *out << early_case.name;
}

class EarlyEnd : public ContainmentTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, IsReportedAtOnceAsAStartFailure) {
    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    install.write_file(std::filesystem::path("backend") / backend_file_name,
                       GetParam().backend_script, true);
    ShellProcess shell(install, display_);
    const std::string line = std::string(start_failed_prefix) + GetParam().reported + "\n";
    ASSERT_TRUE(shell.wait_for_stderr(line, window_timeout)) << shell.stderr_text();
    const double reported_after = seconds_since(shell.started_at());
    std::cout << "[ timing ] start to report: " << reported_after << " s\n";
    EXPECT_LT(reported_after, 30.0) << "reported long before the readiness deadline";
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{line});
    EXPECT_EQ(describe(shell.backend_side_processes()).find("velmar-"), std::string::npos)
        << "what the backend left behind is ended";
    close_splash_showing_message(shell);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"ExitStatus",
                     // Its status counts once what it left behind has ended too.
                     "#!/bin/sh\ncp /bin/sleep velmar-sleeper && (./velmar-sleeper 2 &)\nexit 3\n",
                     "exited with status 3"},
        EarlyEndCase{"Crash", "#!/bin/sh\nkill -SEGV $$\n", "ended by signal 11"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Another program took the port before the backend could: its answers are not the backend's,
// so the main window never opens on its page.
TEST_F(ContainmentTest, AnotherProgramsListenerOnThePortIsNotTheBackend) {
    ShellInstall install;
    RunOptions options = with_environment({{"BREVIX_DEMO_NO_LISTEN", "1"}});
    ShellProcess shell(install, display_, options);
    const auto run = shell.wait_for_backend_start();
    ASSERT_TRUE(run);
    ASSERT_EQ(run->arguments.size(), 2U);
    const auto port = static_cast<std::uint16_t>(std::stoi(run->arguments[1]));

    auto listener = platform::listen_loopback(port, 16);
    ASSERT_TRUE(listener) << listener.error().message;
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::jthread server([&] {
        while (!done) {
            pollfd waiting{static_cast<int>(listener->native()), POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            const platform::UniqueFd connection(
                ::accept4(static_cast<int>(listener->native()), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                continue;
            }
            constexpr std::string_view answer = "HTTP/1.0 200 OK\r\n\r\nnot the backend";
            (void)::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
            ++answered;
        }
    });
    ASSERT_TRUE(poll_until(window_timeout, [&] { return answered >= 5; }))
        << "the probe asks the port again and again";
    EXPECT_EQ(viewable_windows_of(shell.pid()).size(), 1U) << "only the splash";
    done = true;

    const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
    ASSERT_TRUE(windows);
    x11_.request_close(windows->front());
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0));
    EXPECT_EQ(describe(shell.backend_side_processes()), "");
}

// Standard error a pipe that is full and never read: the diagnostic line is dropped, the
// message still shows and the shell still ends after it.
TEST_F(ContainmentTest, FullStandardErrorPipeHoldsNothingUp) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const platform::UniqueFd reader(ends[0]);
    const platform::UniqueFd writer(ends[1]);
    ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(writer.get(), filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(writer.get(), F_SETFL, 0), 0);

    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    RunOptions options;
    options.stderr_fd = writer.get();
    ShellProcess shell(install, display_, options);
    const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(poll_until(window_timeout, [&] {
        auto picture = x11_.capture(windows->front());
        return picture && look_at_splash_page(*picture).shows_message_only();
    })) << "the message shows";
    EXPECT_EQ(shell.wait_for_exit(60s), exited_with(1));
}

// Standard error a pipe that the running user may not open again (another user's, as under
// `sudo -u someone ... | cat`): the line is written to the descriptor itself. The shell runs
// as nobody on a pipe of the test's user, root; no display, so that it fails at once with
// its one line.
TEST_F(ContainmentTest, AnotherUsersStandardErrorPipeGetsTheLine) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the shell as another user";
    }
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const platform::UniqueFd reader(ends[0]);
    const platform::UniqueFd writer(ends[1]);
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);

    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    std::filesystem::permissions(install.dir(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    // A runtime folder of nobody's own, where the one-instance claim is made, and the web
    // views' data folder in it, so that the start gets as far as the missing display.
    const TempDir runtime_dir("brevix-nobody-runtime");
    ASSERT_EQ(::chown(runtime_dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(runtime_dir.path().c_str(), 0700), 0);
    RunOptions options;
    options.with_display = false;
    options.stderr_fd = writer.get();
    options.environment.emplace_back("XDG_RUNTIME_DIR", runtime_dir.path().string());
    options.environment.emplace_back("XDG_DATA_HOME", runtime_dir.path().string());
    options.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         install.shell_program().string()};
    ShellProcess shell("/usr/bin/setpriv", display_, options);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(101));
    std::string received(65536, '\0');
    const ssize_t count = ::read(reader.get(), received.data(), received.size());
    received.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    EXPECT_NE(received.find("[brevix] brevix-shell 啟動失敗"), std::string::npos)
        << "received: " << received;
}

// Started with every standard stream closed: the first files the shell opens must not take
// their numbers, and the backend gets the null device for each.
TEST_F(ContainmentTest, ClosedStandardStreamsBecomeTheNullDevice) {
    ShellInstall install;
    XWindowId main = 0;
    RunOptions options;
    options.standard_streams_closed = true;
    auto shell = start_until_main_window(install, options, 2, &main);
    ASSERT_FALSE(HasFatalFailure());
    const auto run = shell->wait_for_backend_start();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->descriptors, (std::vector<std::pair<int, std::string>>{
                                    {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(
            "/proc/" + std::to_string(shell->pid()) + "/fd/" + std::to_string(fd), error);
        EXPECT_EQ(target, "/dev/null") << "the shell's descriptor " << fd;
    }
    x11_.request_close(main);
    EXPECT_EQ(shell->wait_for_exit(exit_timeout), exited_with(0));
}

}  // namespace
}  // namespace brevix::e2e
