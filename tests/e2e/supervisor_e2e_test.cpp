// The backend supervisor and the main window, seen from outside: the real shell starting the
// demo backend in a throwaway installation, on an X display with a window manager. What the
// backend got is read from its record; windows are inspected through the X server.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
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

// Large enough for the main window and its frame.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr Size main_size{1360, 880};
constexpr Size main_min_size{960, 640};
constexpr auto window_timeout = 60s;
constexpr auto exit_timeout = 30s;
// A reported failure ends the shell 15 s after it was shown.
constexpr auto failure_exit_timeout = 60s;
constexpr double failure_pause_seconds = 15.0;

constexpr const char* backend_missing_line =
    "[brevix] 安裝不完整：找不到後端程式（backend/velmar-backend）。請重新安裝。\n";
constexpr const char* start_failed_prefix = "[brevix] 後端啟動失敗：";
constexpr const char* not_ready_line =
    "[brevix] 後端在 90 秒內沒有就緒。防毒軟體可能正在掃描，請再開一次；持續失敗請聯絡開發者。\n";
// The readiness deadline, and how long after it the last attempt begun in time may still
// run: the probe bounds each attempt to a little over 10 s.
constexpr double deadline_seconds = 90.0;
constexpr double last_attempt_seconds = 15.0;
constexpr auto deadline_case_timeout = 180s;

// When `line` reached standard error, in seconds after the launch: the system's own time of
// the write while nothing came after it, else `read_at`, the moment the test saw it.
double written_at(const ShellProcess& shell, const std::string& line, double read_at) {
    return shell.seconds_until_written(line).value_or(read_at);
}

// When the shell's first backend began, in seconds after the launch, by the backend's own
// clock; nothing when it has recorded no start within the time a window has to show.
std::optional<double> backend_started_at(const ShellProcess& shell) {
    return poll_until(window_timeout, [&]() -> std::optional<double> {
        const auto runs = shell.backend_runs();
        if (runs.empty() || !runs.front().started_at) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(*runs.front().started_at - shell.started_at())
            .count();
    });
}

std::string health_request(int port) {
    return "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// How the splash window made way for the main window, in the X server's order of events.
struct HandOver {
    std::optional<std::size_t> splash_mapped;  // indices into the events
    std::optional<std::size_t> main_mapped;
    std::optional<std::size_t> splash_gone;

    // The first window of the shell to map is the splash; the next one is the main window.
    // A window already gone when its event was taken in has no pid any more; on the test's
    // own display it can only be the shell's (a splash that lived a few milliseconds).
    static HandOver from(const std::vector<TopLevelWatch::Event>& events, pid_t shell) {
        HandOver seen;
        std::optional<XWindowId> splash;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            if (event.change == TopLevelWatch::Change::mapped &&
                (event.pid == shell || !event.pid)) {
                if (!splash) {
                    splash = event.window;
                    seen.splash_mapped = i;
                } else if (event.window != *splash && !seen.main_mapped) {
                    seen.main_mapped = i;
                }
            } else if (splash && event.window == *splash &&
                       event.change != TopLevelWatch::Change::mapped && !seen.splash_gone) {
                seen.splash_gone = i;
            }
        }
        return seen;
    }
};

class SupervisorTest : public WindowTest {
protected:
    // Waits until the splash window of `shell` shows a message in place of the loading page.
    bool wait_for_splash_message(ShellProcess& shell) {
        const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
        if (!windows) {
            ADD_FAILURE() << "no splash window; standard error:\n" << shell.stderr_text();
            return false;
        }
        std::optional<SplashPageLook> look;
        const bool shown = poll_until(window_timeout, [&] {
            auto picture = x11_.capture(windows->front());
            if (!picture) {
                return false;
            }
            look = look_at_splash_page(*picture);
            last_picture_ = std::move(picture);
            return look->shows_message_only();
        });
        if (!shown) {
            ADD_FAILURE() << "the splash never showed the message alone; last seen: "
                          << (look ? look->describe() : "nothing");
        }
        return shown;
    }
};

// Keeps a process that this test started stopped for as long as it lives.
class Paused {
public:
    explicit Paused(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;
    ~Paused() { ::kill(pid_, SIGCONT); }

private:
    pid_t pid_;
};

// The application always has a window on screen: the splash goes only once the main window
// is there to take its place. The window manager is held up over the hand-over, as a busy
// one would be, so that the main window is mapped well after the shell has asked for it.
TEST_F(SupervisorTest, SplashStaysUntilTheMainWindowHasAppeared) {
    TopLevelWatch watch(display_.name());
    ShellInstall install;
    RunOptions options;
    // Time to hold the window manager up before the backend answers.
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "1500");
    ShellProcess shell(install, display_, options);
    HandOver hand_over;
    const auto look = [&] { hand_over = HandOver::from(watch.events(), shell.pid()); };
    poll_until(
        window_timeout,
        [&] {
            look();
            return hand_over.splash_mapped.has_value() || !shell.running();
        },
        2ms);
    {
        const Paused window_manager(display_.window_manager_pid());
        // The backend records requests only once it listens, and answers ready at once.
        poll_until(window_timeout, [&] {
            const auto runs = shell.backend_runs();
            return (!runs.empty() && !runs.front().requests.empty()) || !shell.running();
        });
        poll_until(
            3s,
            [&] {
                look();
                return hand_over.splash_gone.has_value();
            },
            2ms);
    }
    poll_until(
        window_timeout,
        [&] {
            look();
            return (hand_over.main_mapped && hand_over.splash_gone) || !shell.running();
        },
        2ms);
    const auto& events = watch.events();
    const auto described = [&] {
        std::ostringstream out;
        out << "top-level changes seen:\n";
        for (const auto& event : events) {
            out << "  "
                << (event.change == TopLevelWatch::Change::mapped     ? "mapped"
                    : event.change == TopLevelWatch::Change::unmapped ? "unmapped"
                                                                      : "destroyed")
                << " 0x" << std::hex << event.window << std::dec << " pid "
                << (event.pid ? std::to_string(*event.pid) : "-") << "\n";
        }
        return out.str() + "standard error:\n" + shell.stderr_text();
    };
    ASSERT_TRUE(hand_over.splash_mapped) << "no window appeared; " << described();
    ASSERT_TRUE(hand_over.main_mapped) << "no main window appeared; " << described();
    ASSERT_TRUE(hand_over.splash_gone) << "the splash did not close; " << described();
    EXPECT_LT(*hand_over.main_mapped, *hand_over.splash_gone)
        << "the splash went away before the main window was mapped; " << described();
}

TEST_F(SupervisorTest, MainWindowIsCentredSizedAndShowsTheBackendsPage) {
    ShellInstall install;
    ShellProcess shell(install, display_);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    const double main_seen = seconds_since(shell.started_at());
    std::cout << "[ timing ] launch to main window: " << main_seen << " s\n";
    ::testing::Test::RecordProperty("seconds_to_main_window", std::to_string(main_seen));

    EXPECT_EQ(x11_.title(main), "Brevix");
    // Centred as a whole, frame included; the frame is placed once the window has mapped.
    const auto frame = x11_.frame_extents(main);
    ASSERT_TRUE(frame) << "the window manager set no _NET_FRAME_EXTENTS";
    const auto left = (*frame)[0], right = (*frame)[1], top = (*frame)[2], bottom = (*frame)[3];
    const auto centred_at = [&](const Rect& inner) {
        const long frame_x = inner.x - left;
        const long frame_y = inner.y - top;
        return std::abs(2 * frame_x + inner.width + left + right - display_.width()) <= 2 &&
               std::abs(2 * frame_y + inner.height + top + bottom - display_.height()) <= 2;
    };
    poll_until(10s, [&] {
        const auto inner = x11_.inner_geometry(main);
        return inner && centred_at(*inner);
    });
    const auto inner = x11_.inner_geometry(main);
    ASSERT_TRUE(inner);
    EXPECT_EQ(Size(inner->width, inner->height), main_size);
    EXPECT_TRUE(centred_at(*inner))
        << "inner area at " << inner->x << "," << inner->y << ", frame extents " << left << " "
        << right << " " << top << " " << bottom;
    EXPECT_EQ(x11_.normal_hints(main).min, main_min_size);

    ASSERT_TRUE(wait_for_backend_page(main)) << "the backend's page never covered the window";
    // The page came from the one URL the window was given: the loopback address at the
    // backend's port, path "/" and nothing else.
    const auto runs = shell.backend_runs();
    ASSERT_EQ(runs.size(), 1U);
    ASSERT_TRUE(runs[0].listening_port);
    const std::string host_line =
        "\r\nHost: 127.0.0.1:" + std::to_string(*runs[0].listening_port) + "\r\n";
    EXPECT_TRUE(std::ranges::any_of(runs[0].requests,
                                    [&](const std::string& request) {
                                        return request.starts_with("GET / HTTP/1.") &&
                                               request.find(host_line) != std::string::npos;
                                    }))
        << "requests received:\n"
        << joined_lines(runs[0].requests);

    // Dragging the border: a size above the minimum is taken as asked, one below it is not.
    x11_.request_resize(main, Size{1000, 700});
    EXPECT_TRUE(poll_until(10s, [&] {
        const auto now = x11_.inner_geometry(main);
        return now && Size(now->width, now->height) == Size{1000, 700};
    })) << "the window could not be resized at all";
    x11_.request_resize(main, Size{700, 500});
    x11_.sync();
    std::this_thread::sleep_for(1s);
    const auto shrunk = x11_.inner_geometry(main);
    ASSERT_TRUE(shrunk);
    EXPECT_GE(shrunk->width, main_min_size.width);
    EXPECT_GE(shrunk->height, main_min_size.height);
    EXPECT_TRUE(shell.running());
}

// The backend's start as the backend itself saw it, for both places it may be installed.
struct LayoutCase {
    const char* name;
    BackendLayout layout;
    const char* backend_folder;  // the working directory, below the installation
};

void PrintTo(const LayoutCase& layout_case, std::ostream* out) {
    *out << layout_case.name;
}

class BackendStart : public SupervisorTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BackendStart, GetsThePortAloneTheShellsEnvironmentAndNothingElse) {
    ShellInstall install(InstallOptions{.backend = GetParam().layout});
    RunOptions options;
    // Something of the test's own, to see that the shell passes on what it was given.
    options.environment.emplace_back("BREVIX_E2E_PASSED_ON", "a value with blanks = and \xc3\xa9");
    ShellProcess shell(install, display_, options);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));

    const auto runs = shell.backend_runs();
    ASSERT_EQ(runs.size(), 1U) << "one run, one backend";
    const DemoBackendRun& run = runs.front();
    // Started by the holder of the shell's keeper, which ends whatever the backend leaves
    // behind; in the shell's own process group.
    EXPECT_EQ(parent_process(parent_process(run.parent_pid)), shell.pid());
    EXPECT_EQ(::getpgid(run.pid), ::getpgid(shell.pid()));
    ASSERT_TRUE(run.listening_port);
    const std::string port = std::to_string(*run.listening_port);
    EXPECT_EQ(run.arguments,
              (std::vector<std::string>{
                  std::filesystem::canonical(*install.backend_program()).string(), port}));
    EXPECT_EQ(run.working_directory,
              std::filesystem::canonical(install.dir() / GetParam().backend_folder).string());

    auto environment = run.environment;
    std::ranges::sort(environment);
    EXPECT_EQ(environment, shell.environment());

    // Standard streams are the shell's; nothing else of the shell's leaks through.
    const std::string run_dir = std::filesystem::canonical(shell.run_dir()).string();
    EXPECT_EQ(run.descriptors, (std::vector<std::pair<int, std::string>>{
                                   {0, "/dev/null"},
                                   {1, run_dir + "/stdout.txt"},
                                   {2, run_dir + "/stderr.txt"},
                               }));

    std::vector<std::string> health_requests;
    std::ranges::copy_if(run.requests, std::back_inserter(health_requests),
                         [](const std::string& request) { return request.contains("/health"); });
    ASSERT_FALSE(health_requests.empty()) << "requests received:\n" << joined_lines(run.requests);
    for (const auto& request : health_requests) {
        EXPECT_EQ(request, health_request(*run.listening_port));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BackendStart,
    ::testing::Values(LayoutCase{"InBackendFolder", BackendLayout::in_backend, "backend"},
                      LayoutCase{"InItsOwnSubfolder", BackendLayout::in_subfolder,
                                 "backend/velmar-backend"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(SupervisorTest, ClosingTheMainWindowEndsTheBackendsTreeBeforeTheShellExitsWith0) {
    ShellInstall install;
    RunOptions options;
    options.environment.emplace_back("BREVIX_DEMO_SPAWN", "2");
    ShellProcess shell(install, display_, options);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    const auto run = shell.wait_for_backend_start();
    ASSERT_TRUE(run);
    ASSERT_EQ(run->descendants.size(), 2U);
    std::vector<pid_t> tree{run->pid};
    tree.insert(tree.end(), run->descendants.begin(), run->descendants.end());
    for (const pid_t pid : tree) {
        ASSERT_TRUE(process_alive(pid)) << "process " << pid << " ended before the close";
    }

    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(main);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    const double close_to_exit = seconds_since(closed_at);
    // Looked at once the shell is gone: the tree must have ended before it exited.
    for (const pid_t pid : tree) {
        EXPECT_FALSE(process_alive(pid)) << "process " << pid << " outlived the shell";
    }
    std::cout << "[ timing ] main window close to shell exit: " << close_to_exit << " s\n";
    ::testing::Test::RecordProperty("seconds_close_to_exit", std::to_string(close_to_exit));
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{});
}

TEST_F(SupervisorTest, MissingBackendIsShownAndTheShellEndsWith1AfterTheMessage) {
    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    ShellProcess shell(install, display_);
    ASSERT_TRUE(shell.wait_for_stderr(backend_missing_line, window_timeout)) << shell.stderr_text();
    const double line_written =
        written_at(shell, backend_missing_line, seconds_since(shell.started_at()));
    ASSERT_TRUE(wait_for_splash_message(shell));

    EXPECT_EQ(shell.wait_for_exit(failure_exit_timeout), exited_with(1));
    ASSERT_TRUE(shell.seconds_until_exit());
    const double shown_for = *shell.seconds_until_exit() - line_written;
    std::cout << "[ timing ] message shown for " << shown_for << " s before the exit\n";
    // The line is written as the message shows, and the exit is noticed up to one poll late.
    EXPECT_GE(shown_for, failure_pause_seconds - 0.2);
    EXPECT_LE(shown_for, failure_pause_seconds + 10);
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{backend_missing_line});
    EXPECT_FALSE(std::filesystem::exists(shell.backend_record_path())) << "a backend ran";
}

// An installed backend file that the system refuses to run.
struct UnrunnableCase {
    const char* name;
    const char* contents;
    bool executable;
    int error;  // the errno the start fails with
};

void PrintTo(const UnrunnableCase& unrunnable_case, std::ostream* out) {
    *out << unrunnable_case.name;
}

class UnrunnableBackend : public SupervisorTest,
                          public ::testing::WithParamInterface<UnrunnableCase> {};

TEST_P(UnrunnableBackend, StartFailureNamesTheSystemsErrorAndTheShellEndsWith1) {
    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    install.write_file(std::filesystem::path("backend") / backend_file_name, GetParam().contents,
                       GetParam().executable);
    ShellProcess shell(install, display_);
    ASSERT_TRUE(wait_for_splash_message(shell));
    EXPECT_EQ(shell.wait_for_exit(failure_exit_timeout), exited_with(1));

    const auto lines = shell.diagnostic_lines();
    ASSERT_EQ(lines.size(), 1U) << shell.stderr_text();
    const std::string& line = lines.front();
    const std::string ending = " (os error " + std::to_string(GetParam().error) + ")\n";
    EXPECT_TRUE(line.starts_with(start_failed_prefix)) << line;
    EXPECT_TRUE(line.ends_with(ending))
        << line << "expected the system's text for " << std::strerror(GetParam().error);
    // The system's text sits in between, on the same line.
    const std::size_t text_length = line.size() - std::strlen(start_failed_prefix) - ending.size();
    EXPECT_GT(static_cast<long>(text_length), 2) << line;
    EXPECT_EQ(std::ranges::count(line, '\n'), 1) << line;
    EXPECT_FALSE(std::filesystem::exists(shell.backend_record_path()))
        << "the file was run after all";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnrunnableBackend,
    ::testing::Values(
        // Without "#!" this is no program, though a command interpreter would run it: the
        // shell must not hand it to one.
        UnrunnableCase{"TextWithExecuteBits", "echo interpreted >> \"$BREVIX_DEMO_RECORD\"\n", true,
                       ENOEXEC},
        UnrunnableCase{"WithoutExecuteBits",
                       "#!/bin/sh\necho interpreted >> \"$BREVIX_DEMO_RECORD\"\n", false, EACCES},
        UnrunnableCase{"ScriptForAMissingInterpreter", "#!/nonexistent/interpreter\n", true,
                       ENOENT}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The user gives up waiting: the shell ends at once with 0, and the backend with it, so that
// the next start does not run a second backend beside a forgotten one.
TEST_F(SupervisorTest, ClosingTheSplashDuringStartUpEndsTheShellAndTheBackend) {
    ShellInstall install;
    RunOptions options;
    // Still probing when the user gives up: the backend listens only after a minute.
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "60000");
    options.environment.emplace_back("BREVIX_DEMO_SPAWN", "1");
    ShellProcess shell(install, display_, options);
    const auto windows = x11_.wait_for_windows_of(shell.pid(), 1, window_timeout);
    ASSERT_TRUE(windows) << shell.stderr_text();
    ASSERT_TRUE(shell.wait_for_backend_start());
    // The record names the child once it has been forked.
    std::optional<DemoBackendRun> run;
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        run = shell.backend_runs().front();
        return run->descendants.size() == 1U;
    }));

    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(windows->front());
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    std::cout << "[ timing ] splash close to shell exit: " << seconds_since(closed_at) << " s\n";
    EXPECT_LT(seconds_since(closed_at), failure_pause_seconds) << "the shell waited for something";

    EXPECT_FALSE(process_alive(run->pid)) << "the backend outlived the shell";
    EXPECT_FALSE(process_alive(run->descendants.front())) << "the backend's child outlived it";
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{});
}

// Backends that are slow to say they are ready, but do.
struct LateReadyCase {
    const char* name;
    const char* variable;
    const char* value;
};

void PrintTo(const LateReadyCase& late_case, std::ostream* out) {
    *out << late_case.name;
}

class LateReadyBackend : public SupervisorTest,
                         public ::testing::WithParamInterface<LateReadyCase> {};

TEST_P(LateReadyBackend, IsFoundReadyAndShownInTheMainWindow) {
    ShellInstall install;
    RunOptions options;
    options.environment.emplace_back(GetParam().variable, GetParam().value);
    ShellProcess shell(install, display_, options);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));
    std::cout << "[ timing ] launch to main window: " << seconds_since(shell.started_at())
              << " s\n";
    EXPECT_TRUE(wait_for_backend_page(main));
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LateReadyBackend,
    ::testing::Values(
        // Refuses connections for 3 s, then answers at once.
        LateReadyCase{"ListensOnlyAfterThreeSeconds", "BREVIX_DEMO_LISTEN_DELAY_MS", "3000"},
        // Answers 200 but leaves the connection open: judged when the receive times out.
        LateReadyCase{"KeepsTheConnectionOpen", "BREVIX_DEMO_HEALTH", "keep-open"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A backend that never becomes ready, watched through the whole deadline. These take about
// 110 s each; they run as separate test processes so that they can run side by side.
class ReadinessDeadline : public SupervisorTest {
protected:
    // Waits until the backend has recorded its start and its `count` descendants; gives the
    // whole tree, backend first.
    static std::vector<pid_t> wait_for_tree(ShellProcess& shell, std::size_t count) {
        const auto runs = poll_until(window_timeout, [&]() -> std::optional<DemoBackendRun> {
            auto now = shell.backend_runs();
            if (now.empty() || now.front().descendants.size() < count) {
                return std::nullopt;
            }
            return now.front();
        });
        if (!runs) {
            ADD_FAILURE() << "the backend did not start with " << count
                          << " descendants; standard error:\n"
                          << shell.stderr_text();
            return {};
        }
        std::vector<pid_t> tree{runs->pid};
        tree.insert(tree.end(), runs->descendants.begin(), runs->descendants.end());
        return tree;
    }
};

TEST_F(ReadinessDeadline, SilentBackendsTreeIsStoppedBeforeTheMessageShows) {
    ShellInstall install;
    RunOptions options;
    // Takes every request and never answers it.
    options.environment.emplace_back("BREVIX_DEMO_HEALTH", "never");
    options.environment.emplace_back("BREVIX_DEMO_SPAWN", "2");
    ShellProcess shell(install, display_, options);
    const std::vector<pid_t> tree = wait_for_tree(shell, 2);
    ASSERT_EQ(tree.size(), 3U);
    // The probe, and with it the deadline, starts once the backend has been started.
    const auto started = backend_started_at(shell);
    ASSERT_TRUE(started) << "the backend recorded no start";
    const double backend_started = *started;

    std::vector<double> gone(tree.size(), -1);
    double line_seen = -1;
    std::vector<pid_t> alive_at_line;
    const auto sample = [&] {
        // Standard error first: a process still alive after the line was read was alive
        // when the line was there.
        const bool line = shell.stderr_text().contains(not_ready_line);
        const double now = seconds_since(shell.started_at());
        for (std::size_t i = 0; i < tree.size(); ++i) {
            if (gone[i] < 0 && !process_alive(tree[i])) {
                gone[i] = now;
            }
        }
        if (line) {
            line_seen = now;
            for (std::size_t i = 0; i < tree.size(); ++i) {
                if (gone[i] < 0) {
                    alive_at_line.push_back(tree[i]);
                }
            }
        }
        return line || !shell.running();
    };
    // Sampled as finely as the system allows around the deadline, where the stop and the
    // message follow each other within milliseconds.
    poll_until(
        deadline_case_timeout,
        [&] {
            return sample() ||
                   seconds_since(shell.started_at()) - backend_started >= deadline_seconds - 3;
        },
        100ms);
    poll_until(deadline_case_timeout, sample, 1ms);
    ASSERT_GE(line_seen, 0) << "no message after the deadline; standard error:\n"
                            << shell.stderr_text();
    EXPECT_EQ(alive_at_line, std::vector<pid_t>{})
        << "the message came while these processes of the backend's tree still ran";
    const double first_gone = *std::ranges::min_element(gone);
    const double stopped = *std::ranges::max_element(gone);
    std::cout << "[ timing ] backend started at " << backend_started << " s, its tree gone at "
              << stopped << " s, message at " << line_seen << " s after launch\n";
    EXPECT_GE(first_gone - backend_started, deadline_seconds - 0.5) << "stopped before the deadline";
    EXPECT_LE(stopped - backend_started, deadline_seconds + last_attempt_seconds);

    const double line_written = written_at(shell, not_ready_line, line_seen);
    ASSERT_TRUE(wait_for_splash_message(shell));
    EXPECT_EQ(shell.wait_for_exit(failure_exit_timeout), exited_with(1));
    ASSERT_TRUE(shell.seconds_until_exit());
    const double shown_for = *shell.seconds_until_exit() - line_written;
    std::cout << "[ timing ] exit " << shown_for << " s after the message, "
              << *shell.seconds_until_exit() << " s after launch\n";
    EXPECT_GE(shown_for, failure_pause_seconds - 0.2);
    EXPECT_LE(shown_for, failure_pause_seconds + 10);
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{not_ready_line});
}

// Answers that never complete: without a bound on each attempt, the first attempt would
// last for ever and the deadline would never be looked at again. Both run side by side.
TEST_F(ReadinessDeadline, EndlessAnswersStillEndAtTheDeadline) {
    struct Case {
        explicit Case(const char* health_mode) : mode(health_mode) {}
        const char* mode;
        ShellInstall install;
        std::unique_ptr<ShellProcess> shell;
        pid_t backend = 0;
        double backend_started = -1;
        double line_seen = -1;
        bool backend_gone_at_line = false;
    };
    // "stream": a 202 answer of filler bytes as fast as they are read, without end.
    // "drip": one byte a second without end, each in time for the receive time-out.
    std::array<Case, 2> cases{Case("stream"), Case("drip")};
    for (Case& each : cases) {
        RunOptions options;
        options.environment.emplace_back("BREVIX_DEMO_HEALTH", each.mode);
        each.shell = std::make_unique<ShellProcess>(each.install, display_, options);
    }
    for (Case& each : cases) {
        const auto run = each.shell->wait_for_backend_start();
        ASSERT_TRUE(run) << each.mode << ": " << each.shell->stderr_text();
        each.backend = run->pid;
        const auto started = backend_started_at(*each.shell);
        ASSERT_TRUE(started) << each.mode << ": the backend recorded no start";
        each.backend_started = *started;
    }

    const auto sample = [&] {
        bool all_seen = true;
        for (Case& each : cases) {
            if (each.line_seen < 0 && each.shell->stderr_text().contains(not_ready_line)) {
                each.backend_gone_at_line = !process_alive(each.backend);
                each.line_seen = written_at(*each.shell, not_ready_line,
                                            seconds_since(each.shell->started_at()));
            }
            all_seen = all_seen && (each.line_seen >= 0 || !each.shell->running());
        }
        return all_seen;
    };
    poll_until(
        deadline_case_timeout,
        [&] {
            return sample() ||
                   seconds_since(cases.front().shell->started_at()) - cases.front().backend_started >=
                       deadline_seconds - 3;
        },
        100ms);
    poll_until(deadline_case_timeout, sample, 2ms);

    for (Case& each : cases) {
        SCOPED_TRACE(each.mode);
        ASSERT_GE(each.line_seen, 0) << "no message after the deadline; standard error:\n"
                                     << each.shell->stderr_text();
        std::cout << "[ timing ] " << each.mode << ": message "
                  << each.line_seen - each.backend_started << " s after the backend started\n";
        EXPECT_GE(each.line_seen - each.backend_started, deadline_seconds - 0.5);
        EXPECT_LE(each.line_seen - each.backend_started, deadline_seconds + last_attempt_seconds);
        EXPECT_TRUE(each.backend_gone_at_line) << "the message came while the backend ran";
    }
    for (Case& each : cases) {
        SCOPED_TRACE(each.mode);
        EXPECT_EQ(each.shell->wait_for_exit(failure_exit_timeout), exited_with(1));
        EXPECT_EQ(each.shell->diagnostic_lines(), std::vector<std::string>{not_ready_line});
    }
}

}  // namespace
}  // namespace brevix::e2e
