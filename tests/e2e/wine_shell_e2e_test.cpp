// The Windows program, brevix.exe, run under Wine against the stand-in web-view runtime, on a
// display of its own with openbox: its windows as the X server sees them, what the stand-in
// logged of its web views, what the demo backend received, what taskkill was asked, and how
// the program ended. scripts/test-windows.sh builds the Windows program and runs these.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/x11_inspect.hpp"
#include "wine/standin_log.hpp"
#include "wine/wine_shell.hpp"

namespace brevix::e2e {
namespace {

namespace fs = std::filesystem;

// Room for the main window at 1.5 times the default DPI, and its frame.
constexpr DisplayOptions wine_display{.width = 2560, .height = 1600};
// Wine starts its server and desktop process first: slower than the Linux program.
constexpr auto window_timeout = 60s;

constexpr Size splash_size{420, 280};
constexpr Size main_size{1360, 880};
constexpr Size main_min_size{960, 640};

constexpr auto failure_pause = 15s;

const char* const missing_backend_message =
    "安裝不完整：找不到後端程式（backend/velmar-backend）。請重新安裝。";
const char* const main_window_failed_message = "無法建立主視窗。";
// The runtime-missing notice names the runtime; other failures of the environment do not.
const char* const runtime_missing_mark = "WebView2 Runtime";

std::string sha256_of_file(const fs::path& path) {
    TempDir dir("brevix-sha256");
    SpawnOptions options;
    options.program = "sha256sum";
    options.arguments = {path.string()};
    options.stdout_path = dir / "sum";
    ChildProcess process = ChildProcess::spawn(options);
    (void)process.wait_for(10s);
    const std::string text = read_file(dir / "sum");
    return text.substr(0, text.find(' '));
}

void write_text_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The logical size at the display's scale, as a window at that DPI has it.
Size scaled(Size logical, int dpi) {
    return Size{(logical.width * dpi + 48) / 96, (logical.height * dpi + 48) / 96};
}

class WineShellTest : public ::testing::Test {
protected:
    explicit WineShellTest(DisplayOptions display = wine_display) : display_(display) {}

    void SetUp() override {
        setup_ = WineSetup::from_environment();
        ASSERT_TRUE(setup_);
    }

    // Every run, whatever it tested: the program used the runtime's objects on their own
    // thread only, and let go of every one of them before the process ended.
    void TearDown() override {
        if (!run_ || !run_->status()) {
            return;  // ended by the test: nothing was released in an orderly way
        }
        const StandinLog log = run_->standin_log();
        EXPECT_TRUE(log.with_op("leak").empty()) << "objects still alive at the end:\n"
                                                 << log.describe();
        EXPECT_TRUE(log.with_op("wrong_thread").empty()) << "calls from another thread:\n"
                                                         << log.describe();
        EXPECT_TRUE(log.unreadable().empty()) << log.describe();
        // No message loop ran inside the runtime's events, and no minimised window left its web
        // view visible.
        EXPECT_TRUE(log.with_op("reentrant_loop").empty()) << "a loop inside an event:\n"
                                                           << log.describe();
        EXPECT_TRUE(log.with_op("visible_while_minimised").empty()) << log.describe();
        for (const auto& bounds : log.with_op("bounds")) {
            EXPECT_TRUE(bounds.number("width") > 0 && bounds.number("height") > 0)
                << "a web view sized to nothing:\n"
                << log.describe();
        }
        // The count of objects alive at the end proves that the leak report ran.
        if (!log.lines().empty()) {
            const auto unloaded = log.with_op("unloaded");
            ASSERT_EQ(unloaded.size(), 1U) << "the runtime was not unloaded in order:\n"
                                           << log.describe();
            EXPECT_EQ(unloaded.front().number("live_objects"), 0) << log.describe();
        }
    }

    void start(bool with_backend, WineRunOptions options = {}) {
        install_ = std::make_unique<StagedWindowsInstall>(*setup_, with_backend);
        run_ = std::make_unique<WineShellRun>(*setup_, *install_, display_, options);
    }

    [[nodiscard]] std::vector<XWindowId> viewable_windows() {
        auto windows = x11_.client_windows();
        std::erase_if(windows, [&](XWindowId window) { return !x11_.is_viewable(window); });
        return windows;
    }

    [[nodiscard]] std::optional<Size> inner_size(XWindowId window) {
        const auto geometry = x11_.inner_geometry(window);
        if (!geometry) {
            return std::nullopt;
        }
        return Size{geometry->width, geometry->height};
    }

    // The program's own question (a dialog titled with the product's name), once one shows
    // beside the windows in `besides`.
    [[nodiscard]] std::optional<XWindowId> wait_for_question(std::vector<XWindowId> besides) {
        return poll_until(window_timeout, [&]() -> std::optional<XWindowId> {
            for (const XWindowId window : viewable_windows()) {
                if (std::ranges::find(besides, window) == besides.end() &&
                    x11_.title(window) == "Brevix") {
                    return window;
                }
            }
            return std::nullopt;
        });
    }

    void answer_question(XWindowId dialog, const char* key) {
        EXPECT_TRUE(run_xdotool(display_.name(),
                                {"windowactivate", "--sync", std::to_string(dialog), "key", key}));
    }

    // The one viewable window of this size, once there is one.
    [[nodiscard]] std::optional<XWindowId> wait_for_window(Size size,
                                                           std::chrono::milliseconds timeout) {
        return poll_until(timeout, [&]() -> std::optional<XWindowId> {
            for (const XWindowId window : viewable_windows()) {
                if (inner_size(window) == size) {
                    return window;
                }
            }
            return std::nullopt;
        });
    }

    // Waits until the stand-in has logged a line with this op (and web-view number); gives
    // the log as it was then.
    [[nodiscard]] std::optional<StandinLog> wait_for_log(std::string_view op,
                                                         std::optional<std::int64_t> id,
                                                         std::chrono::milliseconds timeout) {
        return poll_until(timeout, [&]() -> std::optional<StandinLog> {
            StandinLog log = run_->standin_log();
            if (!log.first(op, id)) {
                return std::nullopt;
            }
            return log;
        });
    }

    // Centred as a whole, the window manager's frame included (as Windows centres the
    // outer rectangle); Windows' frame and openbox's differ by a few pixels.
    [[nodiscard]] bool centred_with_frame(XWindowId window, int tolerance) {
        const auto frame = x11_.frame_extents(window);
        const auto inner = x11_.inner_geometry(window);
        if (!frame || frame->size() != 4 || !inner) {
            return false;
        }
        const long left = (*frame)[0], right = (*frame)[1], top = (*frame)[2],
                   bottom = (*frame)[3];
        const long outer_x = inner->x - left;
        const long outer_y = inner->y - top;
        return std::abs(2 * outer_x + inner->width + left + right - display_.width()) <=
                   2 * tolerance &&
               std::abs(2 * outer_y + inner->height + top + bottom - display_.height()) <=
                   2 * tolerance;
    }

    [[nodiscard]] std::string where(XWindowId window) {
        std::ostringstream out;
        if (const auto inner = x11_.inner_geometry(window)) {
            out << "inner " << inner->width << "x" << inner->height << " at " << inner->x << ","
                << inner->y;
        }
        if (const auto frame = x11_.frame_extents(window); frame && frame->size() == 4) {
            out << ", frame extents " << (*frame)[0] << " " << (*frame)[1] << " " << (*frame)[2]
                << " " << (*frame)[3];
        }
        return out.str();
    }

    // The main window of a normal run, once the splash has made way for it and its page has
    // loaded.
    void wait_for_main_window(Size size, XWindowId* main) {
        const auto found = wait_for_window(size, window_timeout);
        ASSERT_TRUE(found) << "no main window; " << run_->described();
        *main = *found;
        ASSERT_TRUE(wait_for_log("navigation_completed", 2, window_timeout))
            << "the main window's page never loaded; " << run_->described();
    }

    void close_and_expect_exit(XWindowId window, int status) {
        x11_.request_close(window);
        const auto ended = run_->wait_for(30s);
        ASSERT_TRUE(ended) << "the program did not end after its window was closed; "
                           << run_->described();
        EXPECT_EQ(*ended, exited_with(status)) << run_->described();
    }

    void report_time(const char* what) {
        std::cout << "[ timing ] " << what << ": " << seconds_since(run_->started_at())
                  << " s under Wine\n";
    }

    DisplaySession display_;
    X11Connection x11_{display_.name()};
    std::optional<WineSetup> setup_;
    std::unique_ptr<StagedWindowsInstall> install_;
    std::unique_ptr<WineShellRun> run_;
};

// The splash as the configuration defines it, serving the embedded page itself.
TEST_F(WineShellTest, SplashIsFramelessCentredOnTopInTheTaskbarAndServesTheLoadingPage) {
    // A backend that listens only after the test has looked at the splash and closed it.
    start(true, {.environment = {{"BREVIX_DEMO_LISTEN_DELAY_MS", "60000"}}});
    const auto splash = wait_for_window(splash_size, window_timeout);
    ASSERT_TRUE(splash) << "no splash window; " << run_->described();

    EXPECT_EQ(x11_.title(*splash), "Brevix");
    const auto geometry = x11_.inner_geometry(*splash);
    ASSERT_TRUE(geometry);
    EXPECT_NEAR(geometry->x, (display_.width() - splash_size.width) / 2, 1) << where(*splash);
    EXPECT_NEAR(geometry->y, (display_.height() - splash_size.height) / 2, 1) << where(*splash);
    EXPECT_TRUE(x11_.has_net_wm_state(*splash, "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(x11_.has_net_wm_state(*splash, "_NET_WM_STATE_SKIP_TASKBAR"))
        << "the splash is left out of the taskbar";
    EXPECT_TRUE(poll_until(5s, [&] {
        return x11_.frame_extents(*splash) == std::vector<long>{0, 0, 0, 0};
    })) << "the window manager framed the splash: "
        << where(*splash);

    const auto log = wait_for_log("navigation_completed", 1, window_timeout);
    ASSERT_TRUE(log) << "the splash's page never loaded; " << run_->described();
    const auto responses = log->with_op("response", 1);
    ASSERT_EQ(responses.size(), 1U) << log->describe();
    const auto& response = responses.front();
    EXPECT_TRUE(response.text("uri").ends_with("/loading.html")) << response.raw();
    EXPECT_EQ(response.number("status"), 200) << response.raw();
    EXPECT_TRUE(response.text("content_type").starts_with("text/html")) << response.raw();
    const fs::path page = BREVIX_E2E_LOADING_PAGE;
    EXPECT_EQ(response.text("sha256"), sha256_of_file(page))
        << "the page served is not ui/loading.html";
    EXPECT_EQ(response.number("bytes"), static_cast<std::int64_t>(fs::file_size(page)));
    const auto completed = log->with_op("navigation_completed", 1);
    EXPECT_EQ(completed.front().flag("success"), true) << completed.front().raw();

    // The web view fills the client area: the stand-in paints its own colour there.
    const auto bounds = log->with_op("bounds", 1);
    ASSERT_FALSE(bounds.empty()) << log->describe();
    EXPECT_EQ((Rect{static_cast<int>(bounds.back().number("x").value_or(-1)),
                    static_cast<int>(bounds.back().number("y").value_or(-1)),
                    static_cast<int>(bounds.back().number("width").value_or(-1)),
                    static_cast<int>(bounds.back().number("height").value_or(-1))}),
              (Rect{0, 0, splash_size.width, splash_size.height}));
    const auto picture = x11_.capture(*splash);
    ASSERT_TRUE(picture);
    const Rgb corner = picture->at(1, 1);
    EXPECT_FALSE(corner.near(Rgb{}, 8)) << "the splash is black";
    for (const auto& [x, y] : {std::pair{picture->width() - 2, 1}, {1, picture->height() - 2},
                               {picture->width() - 2, picture->height() - 2}}) {
        EXPECT_TRUE(picture->at(x, y).near(corner, 8))
            << "the web view does not reach " << x << "," << y;
    }

    // Closed during the start-up: the shell ends at once, and no taskkill runs.
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(*splash, 0));
    EXPECT_TRUE(run_->taskkill_command_lines().empty()) << run_->described();
    report_time("splash");
}

// The main window on the backend's address, and the splash gone only once it exists.
TEST_F(WineShellTest, MainWindowReplacesTheSplashOnTheBackendsAddress) {
    TopLevelWatch watch(display_.name());
    // Long enough to see the splash before the hand-over.
    start(true, {.environment = {{"BREVIX_DEMO_LISTEN_DELAY_MS", "3000"}}});
    const auto splash = wait_for_window(splash_size, window_timeout);
    ASSERT_TRUE(splash) << "no splash window; " << run_->described();
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    EXPECT_TRUE(poll_until(10s, [&] { return !x11_.is_viewable(*splash); }))
        << "the splash stayed";

    EXPECT_EQ(x11_.title(main), "Brevix");
    EXPECT_TRUE(poll_until(10s, [&] { return centred_with_frame(main, 8); })) << where(main);

    const auto runs = run_->backend_runs();
    ASSERT_EQ(runs.size(), 1U) << run_->described();
    ASSERT_EQ(runs[0].arguments.size(), 2U) << run_->described();
    const std::string port = runs[0].arguments[1];
    const StandinLog log = run_->standin_log();
    const auto navigations = log.with_op("navigate", 2);
    ASSERT_EQ(navigations.size(), 1U) << log.describe();
    EXPECT_EQ(navigations.front().text("uri"), "http://127.0.0.1:" + port + "/");
    EXPECT_TRUE(std::ranges::any_of(runs[0].requests,
                                    [&](const std::string& request) {
                                        return request.starts_with("GET / HTTP/1.1\r\n") &&
                                               request.find("\r\nHost: 127.0.0.1:" + port +
                                                            "\r\n") != std::string::npos;
                                    }))
        << "requests received:\n"
        << joined_lines(runs[0].requests);
    EXPECT_EQ(log.with_op("navigation_completed", 2).front().flag("success"), true)
        << log.describe();

    // The splash's web view was closed only after the main window's existed.
    const auto main_controller = log.first("controller", 2);
    const auto splash_closed = log.first("close", 1);
    ASSERT_TRUE(main_controller && splash_closed) << log.describe();
    EXPECT_LT(*main_controller, *splash_closed) << log.describe();
    std::optional<std::size_t> main_mapped, splash_gone;
    const auto& events = watch.events();
    for (std::size_t index = 0; index < events.size(); ++index) {
        const auto& event = events[index];
        if (event.window == main && event.change == TopLevelWatch::Change::mapped &&
            !main_mapped) {
            main_mapped = index;
        }
        if (event.window == *splash && event.change != TopLevelWatch::Change::mapped &&
            !splash_gone) {
            splash_gone = index;
        }
    }
    ASSERT_TRUE(main_mapped && splash_gone);
    EXPECT_LT(*main_mapped, *splash_gone) << "the splash went before the main window came";

    // Made smaller than the minimum from outside, the window keeps the minimum as the program
    // sees it: the web view, which follows the client area, keeps its size. (Wine gives the
    // window manager no minimum for a resizable window and leaves the X window at the size
    // asked, so only the program's side can be seen holding to it here.)
    ASSERT_TRUE(run_xdotool(display_.name(),
                            {"windowsize", std::to_string(main), "500", "400"}));
    EXPECT_TRUE(poll_until(10s, [&] { return inner_size(main) != main_size; }))
        << "the resize never reached the window";
    std::this_thread::sleep_for(1s);
    const auto bounds = run_->standin_log().with_op("bounds", 2);
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.back().number("width"), main_min_size.width) << bounds.back().raw();
    EXPECT_EQ(bounds.back().number("height"), main_min_size.height) << bounds.back().raw();

    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    report_time("hand-over");
}

// Ctrl+W is the keyboard's way out of the main window: it reaches the program through the
// web view's accelerator keys and closes the window as the user's close does.
TEST_F(WineShellTest, CtrlWClosesTheMainWindow) {
    start(true);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    ASSERT_TRUE(run_xdotool(display_.name(),
                            {"windowactivate", "--sync", std::to_string(main), "key", "ctrl+w"}));
    const auto ended = run_->wait_for(30s);
    ASSERT_TRUE(ended) << "Ctrl+W left the main window open; " << run_->described();
    EXPECT_EQ(*ended, exited_with(0)) << run_->described();
    const StandinLog log = run_->standin_log();
    const auto keys = log.with_op("accelerator_key", 2);
    const bool taken = std::ranges::any_of(keys, [](const auto& line) {
        return line.number("key") == 'W' && line.flag("down") == true &&
               line.flag("handled") == true;
    });
    EXPECT_TRUE(taken) << "Ctrl+W was not taken by the program:\n" << log.describe();
}

// A page of the backend's address has no way to call the shell: no handler hears what it
// posts, the shell puts no object or script into any page, and nothing answers the page.
TEST_F(WineShellTest, TheBackendsPageFindsNoWayToCallTheShell) {
    start(true, {.environment = {{"BREVIX_STANDIN_ACT", R"(web_message2={"call":"close"}@0)"}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    ASSERT_TRUE(wait_for_log("web_message", 2, window_timeout)) << run_->described();
    std::this_thread::sleep_for(1s);  // room for an answer
    const StandinLog log = run_->standin_log();
    const auto posted = log.with_op("web_message", 2);
    ASSERT_EQ(posted.size(), 1U) << log.describe();
    EXPECT_EQ(posted.front().text("message"), R"({"call":"close"})") << posted.front().raw();
    EXPECT_EQ(posted.front().number("handlers"), 0) << posted.front().raw();
    for (const char* op :
         {"web_message_handler", "host_object", "document_script", "host_message"}) {
        EXPECT_TRUE(log.with_op(op).empty()) << op << " lines:\n" << log.describe();
    }
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
}

// Closing the main window ends the backend's whole tree through taskkill, then the program.
TEST_F(WineShellTest, ClosingTheMainWindowEndsTheBackendsTreeThroughTaskkill) {
    // A chain of descendants, and a daemon that has left the tree, which taskkill's walk
    // misses and the job object ends with the program.
    start(true, {.environment = {{"BREVIX_DEMO_SPAWN", "3"}, {"BREVIX_DEMO_ESCAPE", "daemon"}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    const auto runs = run_->backend_runs();
    ASSERT_EQ(runs.size(), 1U) << run_->described();
    ASSERT_EQ(runs[0].descendants.size(), 3U) << run_->described();
    // The backend, its chain and the daemon as the host sees them: the check below sees them.
    EXPECT_TRUE(poll_until(10s, [&] { return run_->backend_processes().size() == 5; }))
        << run_->backend_processes().size() << " processes; " << run_->described();

    const auto closed_at = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    std::cout << "[ timing ] close to exit, page without objection: " << seconds_since(closed_at)
              << " s under Wine\n";
    EXPECT_TRUE(run_->backend_processes().empty()) << "processes of the backend outlived the "
                                                      "shell";
    // A page that does not object is left without a question.
    EXPECT_TRUE(run_->standin_log().with_op("before_unload").empty());
    const auto taskkill = run_->taskkill_command_lines();
    ASSERT_EQ(taskkill.size(), 1U) << run_->described();
    std::string command = taskkill.front();
    std::ranges::transform(command, command.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    const std::string arguments = " /pid " + std::to_string(runs[0].pid) + " /t /f";
    EXPECT_TRUE(command.ends_with(arguments)) << taskkill.front();
    const std::string program = command.substr(0, command.size() - arguments.size());
    EXPECT_TRUE(program == "c:\\windows\\system32\\taskkill.exe" ||
                program == "\"c:\\windows\\system32\\taskkill.exe\"")
        << "taskkill not run by its full path in the system folder: " << taskkill.front();
    report_time("close");
}

// Closing the main window over a page with unsaved work: the page is asked first, through a
// navigation away from it (the runtime has no call for it), and the user answers the shell's
// own question, titled with the product's name.
// With and without the runtime's report of the refused navigation.
class WineCloseQuestionTest : public WineShellTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(WineCloseQuestionTest,
       ClosingOverUnsavedWorkAsksStayKeepsEverythingLeaveEndsWithStatusZero) {
    start(true, {.environment = {{"BREVIX_STANDIN_ACT", "unsaved2=draft@0"},
                                 {"BREVIX_STANDIN_FAIL", GetParam()}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    ASSERT_TRUE(wait_for_log("unsaved", 2, window_timeout)) << run_->described();
    const std::size_t backend_processes = run_->backend_processes().size();
    ASSERT_GT(backend_processes, 0U) << run_->described();

    const auto question = [&] { return wait_for_question({main}); };
    const auto answer = [&](XWindowId dialog, const char* key) { answer_question(dialog, key); };

    x11_.request_close(main);
    auto dialog = question();
    ASSERT_TRUE(dialog) << "no question titled with the product's name; " << run_->described();
    answer(*dialog, "Return");  // the default: stay
    const auto stayed = wait_for_log("before_unload", 2, window_timeout);
    ASSERT_TRUE(stayed) << run_->described();
    EXPECT_EQ(stayed->with_op("before_unload").back().flag("leave"), false) << stayed->describe();
    EXPECT_EQ(stayed->with_op("before_unload").back().flag("runtime_dialog"), false)
        << "the runtime's own dialog was left on";
    std::this_thread::sleep_for(1s);  // room for a close that wrongly went on
    EXPECT_TRUE(run_->running()) << run_->described();
    EXPECT_TRUE(x11_.is_viewable(main));
    EXPECT_EQ(run_->backend_processes().size(), backend_processes) << run_->described();
    EXPECT_TRUE(run_->taskkill_command_lines().empty()) << run_->described();

    x11_.request_close(main);
    dialog = question();
    ASSERT_TRUE(dialog) << "staying once does not stop the next close from asking; "
                        << run_->described();
    answer(*dialog, "y");  // Yes: leave
    const auto ended = run_->wait_for(30s);
    ASSERT_TRUE(ended) << "the program did not end after leaving; " << run_->described();
    EXPECT_EQ(*ended, exited_with(0)) << run_->described();
    EXPECT_TRUE(run_->backend_processes().empty()) << "processes of the backend outlived the shell";
    const StandinLog log = run_->standin_log();
    const auto answers = log.with_op("before_unload");
    ASSERT_EQ(answers.size(), 2U) << log.describe();
    EXPECT_EQ(answers.back().flag("leave"), true) << log.describe();
}

INSTANTIATE_TEST_SUITE_P(StayAnswers, WineCloseQuestionTest, ::testing::Values("", "stay_silent"),
                         [](const auto& test_case) {
                             return std::string(*test_case.param == '\0' ? "Reported" : "Silent");
                         });

// A close while the main window's page is still loading: the navigation that the leaving one
// replaces ends unsuccessfully, which must not read as the page refusing to leave.
TEST_F(WineShellTest, CloseWhileThePageStillLoadsEndsTheProgram) {
    start(true, {.environment = {{"BREVIX_DEMO_PAGE_DELAY_MS", "15000"}}});
    const auto main = wait_for_window(main_size, window_timeout);
    ASSERT_TRUE(main) << "no main window; " << run_->described();
    ASSERT_TRUE(wait_for_log("navigate", 2, window_timeout)) << run_->described();
    ASSERT_FALSE(run_->standin_log().first("navigation_completed", 2))
        << "the page loaded before the close; " << run_->described();
    const auto closed_at = std::chrono::steady_clock::now();
    x11_.request_close(*main);
    const auto ended = run_->wait_for(30s);
    ASSERT_TRUE(ended) << "the close during the load was dropped; " << run_->described();
    EXPECT_EQ(*ended, exited_with(0)) << run_->described();
    std::cout << "[ timing ] close to exit while the page loads: " << seconds_since(closed_at)
              << " s under Wine\n";
    EXPECT_TRUE(run_->backend_processes().empty()) << "processes of the backend outlived the shell";
}

// A start right after an exit finds the data folder still held by the browser process of the
// run that ended (here for half a second after its first try): it tries once more, a moment
// later, and goes on.
TEST_F(WineShellTest, StartRightAfterAnExitTriesTheBusyDataFolderAgain) {
    start(true, {.environment = {{"BREVIX_STANDIN_FAIL", "linger@500"}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    run_.reset();  // its end takes the prefix's server, which the next run needs
    run_ = std::make_unique<WineShellRun>(*setup_, *install_, display_, WineRunOptions{});
    // The backend may be ready during the pause: then both windows wait for the environment,
    // and the web views are numbered in another order.
    const auto second = wait_for_window(main_size, window_timeout);
    ASSERT_TRUE(second) << "no main window; " << run_->described();
    main = *second;
    ASSERT_TRUE(poll_until(window_timeout,
                           [&] {
                               const auto loaded =
                                   run_->standin_log().with_op("navigation_completed");
                               return std::ranges::any_of(loaded, [](const auto& line) {
                                   return line.text("uri").starts_with("http://127.0.0.1:") &&
                                          line.flag("success") == true;
                               });
                           }))
        << "the main window's page never loaded; " << run_->described();
    report_time("start with a busy data folder to the main window's page");
    const StandinLog log = run_->standin_log();
    const auto failed = log.with_op("environment_failed");
    ASSERT_EQ(failed.size(), 1U) << log.describe();
    EXPECT_EQ(failed.front().text("hresult"), "0x800700aa");
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
}

// The runtime keeps a page's permission decisions per origin, with its port; the backend's
// port is new at every start. At start the decisions kept for an earlier port move to the new
// one (the stand-in's profile keeps them in the data folder, "KIND TAB STATE TAB ORIGIN");
// another origin's stay where they are, and with nothing kept nothing is set.
TEST_F(WineShellTest, KeptPermissionDecisionsMoveToTheBackendsNewPort) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const fs::path data_folder =
        setup_->prefix / "drive_c/users" / user->pw_name / "AppData/Local/com.halvern.brevix";
    const fs::path store = data_folder / "standin-permissions";
    fs::create_directories(data_folder);
    // Notifications allowed (4, 1) and location denied (3, 2) on an earlier port, the camera
    // allowed (2, 1) for a site elsewhere.
    const std::string elsewhere = "2\t1\thttps://example.com\n";
    write_text_file(store,
                    "4\t1\thttp://127.0.0.1:4000\n3\t2\thttp://127.0.0.1:4000\n" + elsewhere);
    start(true);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    ASSERT_TRUE(wait_for_log("permission_settings", std::nullopt, window_timeout))
        << run_->described();
    const auto runs = run_->backend_runs();
    ASSERT_EQ(runs.size(), 1U) << run_->described();
    const std::string origin = "http://127.0.0.1:" + runs[0].arguments.at(1);
    // Each change starts once the one before has completed: the last is logged last.
    ASSERT_TRUE(poll_until(10s, [&] {
        return run_->standin_log().with_op("permission_state").size() == 4;
    })) << run_->described();
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    std::vector<std::string> set;
    for (const auto& line : run_->standin_log().with_op("permission_state")) {
        set.push_back(std::to_string(*line.number("kind")) + " " +
                      std::to_string(*line.number("state")) + " " + line.text("origin"));
    }
    EXPECT_EQ(set, (std::vector<std::string>{"3 2 " + origin, "3 0 http://127.0.0.1:4000",
                                             "4 1 " + origin, "4 0 http://127.0.0.1:4000"}));
    EXPECT_EQ(read_file(store), elsewhere + "3\t2\t" + origin + "\n" + "4\t1\t" + origin + "\n");
    const StandinLog first = run_->standin_log();
    EXPECT_TRUE(first.with_op("leak").empty()) << first.describe();
    EXPECT_TRUE(first.with_op("wrong_thread").empty()) << first.describe();
    EXPECT_TRUE(first.with_op("reentrant_loop").empty()) << first.describe();

    run_.reset();
    fs::remove(store);
    run_ = std::make_unique<WineShellRun>(*setup_, *install_, display_, WineRunOptions{});
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    const auto listed = wait_for_log("permission_settings", std::nullopt, window_timeout);
    ASSERT_TRUE(listed) << run_->described();
    EXPECT_EQ(listed->with_op("permission_settings").front().number("count"), 0);
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    EXPECT_TRUE(run_->standin_log().with_op("permission_state").empty()) << run_->described();
    EXPECT_FALSE(fs::exists(store));
    report_time("second start with its permission decisions");
}

// A second start of the same user hands over to the running program: status 0 with its one
// line, no backend, no window, and the first program's main window back from minimised.
TEST_F(WineShellTest, SecondStartRestoresTheRunningProgramsWindowAndStartsNothing) {
    start(true);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    x11_.request_minimise(main);
    ASSERT_TRUE(poll_until(10s, [&] { return !x11_.is_viewable(main); }))
        << "the window manager did not minimise the main window";
    // Minimised, the page is hidden from the runtime: it draws nothing for nobody.
    const auto hidden = [&] {
        const auto visible = run_->standin_log().with_op("visible", 2);
        return !visible.empty() && visible.back().flag("value") == false;
    };
    EXPECT_TRUE(poll_until(10s, hidden)) << run_->described();

    {
        // Not destroyed before the first run has ended: its end takes the prefix's server.
        auto second =
            std::make_unique<WineShellRun>(*setup_, *install_, display_, WineRunOptions{});
        const auto ended = second->wait_for(window_timeout);
        ASSERT_TRUE(ended) << "the second start kept running; " << second->described();
        EXPECT_EQ(*ended, exited_with(0)) << second->described();
        std::cout << "[ timing ] second start to status 0: "
                  << seconds_since(second->started_at()) * 1000 << " ms under Wine\n";
        EXPECT_NE(
            second->stderr_text().find("[brevix] Brevix 已在執行，已將它的視窗移到最前面。\n"),
            std::string::npos)
            << second->described();
        EXPECT_TRUE(second->backend_runs().empty()) << second->described();
        EXPECT_TRUE(second->standin_log().lines().empty())
            << "the second start loaded the web-view runtime; " << second->described();
        EXPECT_TRUE(poll_until(10s, [&] { return x11_.is_viewable(main); }))
            << "the main window stayed minimised";
        EXPECT_TRUE(poll_until(10s,
                               [&] {
                                   const auto visible = run_->standin_log().with_op("visible", 2);
                                   return !visible.empty() && visible.back().flag("value") == true;
                               }))
            << "the restored window's page stayed hidden; " << run_->described();
        EXPECT_EQ(run_->backend_runs().size(), 1U) << run_->described();
        ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
        second.reset();
    }
}

// Start-up failures that the splash shows: the message reaches the splash's page once the
// page has loaded, the backend's tree (if one was started) is gone by then, and the program
// ends with status 1 after the pause.
struct StartupFailureCase {
    const char* name;
    bool with_backend;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* message;
    bool backend_started;
};

void PrintTo(const StartupFailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class WineStartupFailureTest : public WineShellTest,
                               public ::testing::WithParamInterface<StartupFailureCase> {};

TEST_P(WineStartupFailureTest, SplashShowsTheMessageThenTheProgramEndsWithStatusOne) {
    const StartupFailureCase& failure = GetParam();
    WineRunOptions options{.environment = failure.environment};
    if (failure.backend_started) {
        options.environment.emplace_back("BREVIX_DEMO_SPAWN", "2");
    }
    start(failure.with_backend, options);

    // Looked at the moment the script is there: the backend's processes must be gone by then.
    std::vector<pid_t> backend_at_script;
    std::optional<std::chrono::steady_clock::time_point> script_seen;
    const auto log = poll_until(
        window_timeout,
        [&]() -> std::optional<StandinLog> {
            StandinLog now = run_->standin_log();
            if (!now.first("script", 1)) {
                if (!run_->running()) {
                    return now;  // ended without showing anything: told below
                }
                return std::nullopt;
            }
            script_seen = std::chrono::steady_clock::now();
            backend_at_script = run_->backend_processes();
            return now;
        },
        10ms);
    ASSERT_TRUE(log && script_seen) << "the message never reached the splash; "
                                    << run_->described();
    const auto scripts = log->with_op("script", 1);
    ASSERT_EQ(scripts.size(), 1U) << log->describe();
    const std::string script = scripts.front().text("text");
    EXPECT_TRUE(script.starts_with("document.body.innerHTML = '")) << script;
    EXPECT_NE(script.find(failure.message), std::string::npos) << script;
    const auto loaded = log->first("navigation_completed", 1);
    ASSERT_TRUE(loaded) << log->describe();
    EXPECT_LT(*loaded, *log->first("script", 1))
        << "the script came before the splash's page had loaded:\n"
        << log->describe();
    // Wine ends a process's Unix side a moment after Windows counts it as ended (its handle
    // signalled, its job empty), which is all that the stop can wait for: a process seen at
    // the script that is gone a moment later had ended by then.
    if (!backend_at_script.empty()) {
        std::this_thread::sleep_for(300ms);
        const std::vector<pid_t> still_there = run_->backend_processes();
        std::erase_if(backend_at_script, [&](pid_t pid) {
            return std::ranges::find(still_there, pid) == still_there.end();
        });
    }
    EXPECT_TRUE(backend_at_script.empty())
        << backend_at_script.size() << " processes of the backend still ran when the message "
        << "was shown; " << run_->described();

    // The splash has none of a browser's keys: F5 or Ctrl+R would reload its page and wipe
    // the message, Ctrl+P would print over it. They reach its web view and do nothing.
    const auto splash = wait_for_window(splash_size, 10s);
    ASSERT_TRUE(splash) << run_->described();
    EXPECT_TRUE(run_xdotool(display_.name(), {"windowactivate", "--sync", std::to_string(*splash),
                                              "key", "F5", "ctrl+r", "ctrl+p"}));
    EXPECT_TRUE(poll_until(10s,
                           [&] {
                               const auto keys = run_->standin_log().with_op("accelerator_key", 1);
                               return std::ranges::any_of(
                                   keys, [](const auto& key) { return key.number("key") == 'P'; });
                           }))
        << "the keys did not reach the splash's web view; " << run_->described();

    const auto ended = run_->wait_for(failure_pause + 30s);
    ASSERT_TRUE(ended) << run_->described();
    const auto shown_for = std::chrono::steady_clock::now() - *script_seen;
    const StandinLog at_end = run_->standin_log();
    EXPECT_TRUE(at_end.with_op("reload", 1).empty() && at_end.with_op("print", 1).empty())
        << at_end.describe();
    EXPECT_EQ(*ended, exited_with(1)) << run_->described();
    EXPECT_GE(shown_for, failure_pause - 500ms);
    EXPECT_LE(shown_for, failure_pause + 10s);
    EXPECT_NE(run_->stderr_text().find(std::string("[brevix] ") + failure.message + "\n"),
              std::string::npos)
        << run_->stderr_text();

    const auto runs = run_->backend_runs();
    if (failure.backend_started) {
        ASSERT_EQ(runs.size(), 1U) << run_->described();
        const auto taskkill = run_->taskkill_command_lines();
        ASSERT_EQ(taskkill.size(), 1U) << run_->described();
        EXPECT_NE(taskkill.front().find("/PID " + std::to_string(runs[0].pid) + " /T /F"),
                  std::string::npos)
            << taskkill.front();
    } else {
        EXPECT_TRUE(runs.empty()) << run_->described();
    }
    std::cout << "[ timing ] " << failure.name << ": " << seconds_since(run_->started_at())
              << " s under Wine\n";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WineStartupFailureTest,
    ::testing::Values(
        StartupFailureCase{"BackendMissing", false, {}, missing_backend_message, false},
        StartupFailureCase{"MainWindowsWebViewFails",
                           true,
                           {{"BREVIX_STANDIN_FAIL", "controller2=0x8007139F"}},
                           main_window_failed_message,
                           true}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The web-view environment cannot be made: a fatal start, status 101, with the notice of a
// missing runtime only when the runtime is what is missing.
struct EnvironmentFailureCase {
    const char* name;
    const char* fault;
    const char* hresult;
    bool runtime_missing;
};

void PrintTo(const EnvironmentFailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class WineEnvironmentFailureTest
    : public WineShellTest,
      public ::testing::WithParamInterface<EnvironmentFailureCase> {};

TEST_P(WineEnvironmentFailureTest, FatalStartWithStatus101) {
    const EnvironmentFailureCase& failure = GetParam();
    start(true, {.environment = {{"BREVIX_STANDIN_FAIL",
                                  std::string(failure.fault) + "=" + failure.hresult}}});

    // The notice of a missing runtime stays on screen until the user dismisses it. The
    // splash may have shown already when the environment fails later.
    const auto box = poll_until(window_timeout, [&]() -> std::optional<XWindowId> {
        for (const XWindowId window : viewable_windows()) {
            if (inner_size(window) != splash_size) {
                return window;
            }
        }
        if (!run_->running()) {
            return XWindowId{0};
        }
        return std::nullopt;
    });
    ASSERT_TRUE(box) << "neither a notice nor an end; " << run_->described();
    // Every failure is shown (standard error reaches nobody), and stays until dismissed.
    ASSERT_NE(*box, 0U) << "no notice of the failure; " << run_->described();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(run_->running()) << "the notice went away by itself; " << run_->described();
    EXPECT_TRUE(x11_.is_viewable(*box)) << "the notice went away by itself";
    EXPECT_EQ(x11_.title(*box), "Brevix");
    EXPECT_TRUE(run_xdotool(display_.name(),
                            {"windowactivate", "--sync", std::to_string(*box), "key", "Return"}));
    const auto ended = run_->wait_for(30s);
    ASSERT_TRUE(ended) << "still running after the notice; " << run_->described();
    EXPECT_EQ(*ended, exited_with(101)) << run_->described();

    std::vector<std::string> diagnostics;
    std::istringstream lines(run_->stderr_text());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[brevix] ")) {
            diagnostics.push_back(line);
        }
    }
    ASSERT_EQ(diagnostics.size(), 1U) << run_->stderr_text();
    EXPECT_NE(diagnostics.front().find(std::string("HRESULT ") + failure.hresult),
              std::string::npos)
        << diagnostics.front();
    EXPECT_EQ(diagnostics.front().find(runtime_missing_mark) != std::string::npos,
              failure.runtime_missing)
        << diagnostics.front();
    EXPECT_TRUE(run_->backend_processes().empty()) << "a backend outlived the program";
    std::cout << "[ timing ] " << failure.name << ": " << seconds_since(run_->started_at())
              << " s under Wine\n";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WineEnvironmentFailureTest,
    ::testing::Values(
        EnvironmentFailureCase{"RuntimeMissingAtOnce", "environment_call", "0x80070002", true},
        EnvironmentFailureCase{"RuntimeMissingLater", "environment_handler", "0x80070002", true},
        EnvironmentFailureCase{"RuntimeBeingUninstalled", "environment_call", "0x8007064e", true},
        EnvironmentFailureCase{"OtherFailure", "environment_call", "0x80004005", false},
        EnvironmentFailureCase{"SplashWebViewFails", "controller1", "0x8007139f", false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Wine's DPI for the run: HKCU\Control Panel\Desktop LogPixels, put back as it was
// afterwards.
class WineDpi {
public:
    WineDpi(const WineSetup& setup, const std::string& display_name, int dpi)
        : setup_(setup), display_name_(display_name) {
        std::string listed;
        if (run_wine_command(setup_, {"reg", "query", key, "/v", "LogPixels"}, display_name_,
                             &listed) == exited_with(0)) {
            // "    LogPixels    REG_DWORD    0x60"
            if (const auto at = listed.find("0x"); at != std::string::npos) {
                previous_ = std::stoi(listed.substr(at + 2), nullptr, 16);
            }
        }
        applied_ = set(dpi);
    }
    WineDpi(const WineDpi&) = delete;
    WineDpi& operator=(const WineDpi&) = delete;
    ~WineDpi() {
        if (previous_) {
            (void)set(*previous_);
        } else {
            (void)run_wine_command(setup_, {"reg", "delete", key, "/v", "LogPixels", "/f"},
                                   display_name_);
        }
    }
    [[nodiscard]] bool applied() const { return applied_; }

private:
    bool set(int dpi) {
        return run_wine_command(setup_,
                                {"reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                                 std::to_string(dpi), "/f"},
                                display_name_) == exited_with(0);
    }

    static constexpr const char* key = "HKCU\\Control Panel\\Desktop";
    const WineSetup& setup_;
    std::string display_name_;
    std::optional<int> previous_;
    bool applied_ = false;
};

// At 1.5 times the default DPI every size of the windows is scaled: they are logical.
TEST_F(WineShellTest, SizesAreLogicalAtADpiOf144) {
    constexpr int dpi = 144;
    WineDpi scale(*setup_, display_.name(), dpi);
    ASSERT_TRUE(scale.applied());
    start(true, {.environment = {{"BREVIX_DEMO_LISTEN_DELAY_MS", "3000"}}});

    const auto splash = wait_for_window(scaled(splash_size, dpi), window_timeout);
    ASSERT_TRUE(splash) << "no splash of " << scaled(splash_size, dpi).width << "x"
                        << scaled(splash_size, dpi).height << "; " << run_->described();
    const auto geometry = x11_.inner_geometry(*splash);
    ASSERT_TRUE(geometry);
    EXPECT_NEAR(geometry->x, (display_.width() - scaled(splash_size, dpi).width) / 2, 1);
    EXPECT_NEAR(geometry->y, (display_.height() - scaled(splash_size, dpi).height) / 2, 1);

    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(scaled(main_size, dpi), &main));
    EXPECT_TRUE(poll_until(10s, [&] { return centred_with_frame(main, 8); })) << where(main);
    const auto bounds = run_->standin_log().with_op("bounds", 2);
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.back().number("width"), scaled(main_size, dpi).width) << bounds.back().raw();
    EXPECT_EQ(bounds.back().number("height"), scaled(main_size, dpi).height)
        << bounds.back().raw();

    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
    report_time("scale");
}

// The most common laptop setting: 1920x1080 at 150 %, where the main window with its frame
// is larger than the screen.
class WineSmallScreenTest : public WineShellTest {
protected:
    WineSmallScreenTest() : WineShellTest(DisplayOptions{.width = 1920, .height = 1080}) {}
};

TEST_F(WineSmallScreenTest, MainWindowFitsTheScreenAtADpiOf144) {
    constexpr int dpi = 144;
    WineDpi scale(*setup_, display_.name(), dpi);
    ASSERT_TRUE(scale.applied());
    start(true, {.environment = {{"BREVIX_DEMO_LISTEN_DELAY_MS", "3000"}}});

    // The splash fits: its size holds.
    const auto splash = wait_for_window(scaled(splash_size, dpi), window_timeout);
    ASSERT_TRUE(splash) << "no splash of its scaled size; " << run_->described();

    ASSERT_TRUE(wait_for_log("navigation_completed", 2, window_timeout))
        << "the main window's page never loaded; " << run_->described();
    const auto main = poll_until(window_timeout, [&]() -> std::optional<XWindowId> {
        for (const XWindowId window : viewable_windows()) {
            if (window != *splash && x11_.frame_extents(window)) {
                return window;
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(main) << "no main window; " << run_->described();

    // Windows' frame and openbox's differ by a few pixels.
    constexpr int tolerance = 8;
    const bool fits = poll_until(10s, [&] {
        const auto frame = x11_.frame_extents(*main);
        const auto inner = x11_.inner_geometry(*main);
        if (!frame || frame->size() != 4 || !inner) {
            return false;
        }
        const long left = inner->x - (*frame)[0];
        const long top = inner->y - (*frame)[2];
        const long right = inner->x + inner->width + (*frame)[1];
        const long bottom = inner->y + inner->height + (*frame)[3];
        return left >= -tolerance && top >= -tolerance &&
               right <= display_.width() + tolerance && bottom <= display_.height() + tolerance;
    });
    EXPECT_TRUE(fits) << "the main window runs off the screen: " << where(*main);
    // The web view fills what the screen leaves of the 1360x880 logical pixels.
    const auto bounds = run_->standin_log().with_op("bounds", 2);
    ASSERT_FALSE(bounds.empty());
    EXPECT_LT(bounds.back().number("width").value_or(0), display_.width()) << bounds.back().raw();
    EXPECT_GT(bounds.back().number("width").value_or(0), display_.width() - 4 * tolerance)
        << bounds.back().raw();
    EXPECT_LT(bounds.back().number("height").value_or(0), display_.height())
        << bounds.back().raw();
    EXPECT_GT(bounds.back().number("height").value_or(0), display_.height() - 12 * tolerance)
        << bounds.back().raw();

    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(*main, 0));
    report_time("small screen");
}

// The main window's page, as it navigates and fails. The prefix's web and mail addresses go to
// a recording command in place of the system's browser: each address the program hands on is a
// line of `opened.txt`.
class WineMainWindowPageTest : public WineShellTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WineShellTest::SetUp());
        const std::string command = "C:\\windows\\system32\\cmd.exe /c echo \"%1\">>" +
                                    windows_path(records_.path() / "opened.txt");
        for (const char* scheme : {"http", "https", "mailto"}) {
            const std::string key =
                std::string("HKLM\\Software\\Classes\\") + scheme + "\\shell\\open\\command";
            // The first registry write in a lane's fresh prefix was once refused (status 1)
            // on a loaded machine, and it says nothing of the program: it is tried again, and
            // what it printed is shown when it keeps failing.
            std::string output;
            ExitStatus written = ended_by_signal(0);
            for (int attempt = 0; attempt < 3 && written != exited_with(0); ++attempt) {
                if (attempt > 0) {
                    std::this_thread::sleep_for(1s);
                }
                written = run_wine_command(
                    *setup_, {"reg", "add", key, "/ve", "/d", command, "/f"}, display_.name(),
                    &output);
            }
            ASSERT_EQ(written, exited_with(0)) << output;
        }
    }

    // What the recording command got, in order, without the quotes it echoed.
    [[nodiscard]] std::vector<std::string> opened() const {
        std::vector<std::string> addresses;
        std::istringstream in(read_file(records_.path() / "opened.txt"));
        for (std::string line; std::getline(in, line);) {
            std::erase(line, '\r');
            std::erase(line, '"');
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            if (!line.empty()) {
                addresses.push_back(line);
            }
        }
        return addresses;
    }

    TempDir records_{"brevix-wine-opened"};
};

// However the main window's page leaves the backend's origin (a link, a redirect), the window
// stays where it was: web and mail addresses go to the default program before any request
// reaches them, the program's own scheme and other schemes are refused with a line, and
// the backend's own addresses stay in the window. "{port}" is the backend's port.
TEST_F(WineMainWindowPageTest, NavigationsElsewhereLeaveTheMainWindowWhereItWas) {
    struct Case {
        std::string target;               // where the page's link leads
        std::vector<std::string> opened;  // what the default program gets
        std::string refused;              // the diagnostic line's address, when refused
        bool stays = false;               // the navigation happens in the window
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:{port}/?again", {}, "", true},
        {"http://localhost:{port}/elsewhere", {"http://localhost:{port}/elsewhere"}, ""},
        {"https://example.org/a", {"https://example.org/a"}, ""},
        {"mailto:someone@example.org", {"mailto:someone@example.org"}, ""},
        // The redirect's first step is the backend's own; where it leads is not.
        {"http://127.0.0.1:{port}/away?to=http://localhost:{port}/redirected",
         {"http://localhost:{port}/redirected"},
         ""},
        {"brevix://localhost/loading.html", {}, "brevix://localhost/loading.html"},
        {"file:///C:/windows/win.ini", {}, "file:///C:/windows/win.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(records_.path() / "opened.txt");
        start(true, {.environment = {{"BREVIX_STANDIN_ACT", "navigate2=" + c.target + "@300"}}});
        XWindowId main = 0;
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
        const auto runs = run_->backend_runs();
        ASSERT_EQ(runs.size(), 1U) << run_->described();
        const std::string port = runs[0].arguments[1];
        const auto with_port = [&](std::string address) {
            for (auto at = address.find("{port}"); at != std::string::npos;
                 at = address.find("{port}")) {
                address.replace(at, 6, port);
            }
            return address;
        };
        const std::string target = with_port(c.target);
        // The link's navigation has ended, one way or the other.
        const auto settled = poll_until(window_timeout, [&]() -> std::optional<StandinLog> {
            StandinLog log = run_->standin_log();
            const auto completed = log.with_op("navigation_completed", 2);
            if (completed.size() < 2) {
                return std::nullopt;
            }
            return log;
        });
        ASSERT_TRUE(settled) << run_->described();
        const auto completed = settled->with_op("navigation_completed", 2);
        EXPECT_EQ(completed.back().flag("success"), c.stays) << settled->describe();
        std::vector<std::string> expected;
        for (const auto& address : c.opened) {
            expected.push_back(with_port(address));
        }
        EXPECT_TRUE(poll_until(20s, [&] { return opened() == expected; }))
            << joined_lines(opened()) << "\n"
            << run_->described();
        if (!c.refused.empty()) {
            EXPECT_NE(run_->stderr_text().find("does not go to " + c.refused), std::string::npos)
                << run_->stderr_text();
        } else {
            EXPECT_EQ(run_->stderr_text().find("does not go to"), std::string::npos)
                << run_->stderr_text();
        }
        // Nothing of another origin was asked for in the window: the redirect's target never
        // reached the backend (which answers localhost too).
        const auto backend_runs = run_->backend_runs();
        for (const std::string& request : backend_runs.at(0).requests) {
            EXPECT_FALSE(request.starts_with("GET /elsewhere") ||
                         request.starts_with("GET /redirected"))
                << request;
        }
        EXPECT_TRUE(x11_.is_viewable(main));
        EXPECT_EQ(x11_.title(main), "Brevix");
        ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
        TearDown();
        run_.reset();
    }
}

// The failure pages that the stand-in logged for web view `id`, in order (their HTML).
std::vector<std::string> failure_pages(const StandinLog& log, std::int64_t id) {
    std::vector<std::string> pages;
    for (const auto& line : log.with_op("navigate_to_string", id)) {
        pages.push_back(line.text("html"));
    }
    return pages;
}

// When the backend has ended after the hand-over, a reload shows the program's own page with
// the address, in place of the runtime's; F5 on it asks the failed address again (not the
// failure page), and shows the page once more while nothing answers.
TEST_F(WineMainWindowPageTest, FailedLoadShowsTheProgramsPageAndF5LoadsTheFailedAddressAgain) {
    start(true);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    const std::string address = "http://127.0.0.1:" + run_->backend_runs()[0].arguments[1] + "/";
    const auto backend = run_->backend_processes();
    ASSERT_FALSE(backend.empty());
    for (const pid_t pid : backend) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(poll_until(20s, [&] { return run_->backend_processes().empty(); }));

    const auto press_f5 = [&] {
        return run_xdotool(display_.name(),
                           {"windowactivate", "--sync", std::to_string(main), "key", "F5"});
    };
    ASSERT_TRUE(press_f5());
    const auto shown = poll_until(window_timeout, [&]() -> std::optional<StandinLog> {
        StandinLog log = run_->standin_log();
        return failure_pages(log, 2).empty() ? std::nullopt : std::optional(std::move(log));
    });
    ASSERT_TRUE(shown) << "no failure page; " << run_->described();
    const std::string page = failure_pages(*shown, 2).front();
    EXPECT_NE(page.find("知識庫沒有回應"), std::string::npos) << page;
    EXPECT_NE(page.find("重新載入"), std::string::npos) << page;
    EXPECT_NE(page.find(address), std::string::npos) << page;
    EXPECT_NE(page.find("connection refused"), std::string::npos) << page;
    // Its own navigation was let through: it completed, as a page of the window.
    EXPECT_TRUE(poll_until(10s, [&] {
        const auto completed = run_->standin_log().with_op("navigation_completed", 2);
        return !completed.empty() && completed.back().text("uri").starts_with("data:text/html") &&
               completed.back().flag("success") == true;
    })) << run_->standin_log().describe();
    EXPECT_EQ(run_->stderr_text().find("does not go to"), std::string::npos) << run_->stderr_text();

    const std::size_t navigations_before = run_->standin_log().with_op("navigate", 2).size();
    const std::size_t reloads_before = run_->standin_log().with_op("reload", 2).size();
    ASSERT_TRUE(press_f5());
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        return failure_pages(run_->standin_log(), 2).size() >= 2;
    })) << run_->described();
    const StandinLog log = run_->standin_log();
    const auto navigations = log.with_op("navigate", 2);
    ASSERT_EQ(navigations.size(), navigations_before + 1) << log.describe();
    EXPECT_EQ(navigations.back().text("uri"), address) << log.describe();
    EXPECT_EQ(log.with_op("reload", 2).size(), reloads_before) << "the failure page was reloaded";
    const bool taken = std::ranges::any_of(log.with_op("accelerator_key", 2), [](const auto& line) {
        return line.number("key") == 0x74 && line.flag("handled") == true;
    });
    EXPECT_TRUE(taken) << log.describe();
    EXPECT_TRUE(run_->running()) << "nothing else changes: " << run_->described();
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
}

// After the page's process ended twice within the minute, the window shows the failure page
// rather than a blank view, and F5 there brings the page back.
TEST_F(WineMainWindowPageTest, CrashLimitShowsTheFailurePageAndF5BringsThePageBack) {
    start(true, {.environment = {{"BREVIX_STANDIN_ACT",
                                  "process_exit2=render@500,process_exit2=render@4000"}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    const std::string address = "http://127.0.0.1:" + run_->backend_runs()[0].arguments[1] + "/";
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        return !failure_pages(run_->standin_log(), 2).empty();
    })) << run_->described();
    StandinLog log = run_->standin_log();
    ASSERT_EQ(log.with_op("process_failed", 2).size(), 2U) << log.describe();
    // The first end was reloaded; only the second showed the page.
    EXPECT_EQ(log.with_op("reload", 2).size(), 1U) << log.describe();
    EXPECT_LT(*log.first("process_failed", 2), *log.first("reload", 2));
    EXPECT_NE(failure_pages(log, 2).front().find(address), std::string::npos);
    EXPECT_NE(run_->stderr_text().find("lost its process again"), std::string::npos)
        << run_->stderr_text();

    const std::size_t navigations_before = log.with_op("navigate", 2).size();
    ASSERT_TRUE(run_xdotool(display_.name(),
                            {"windowactivate", "--sync", std::to_string(main), "key", "F5"}));
    ASSERT_TRUE(poll_until(
        window_timeout,
        [&] {
            const auto completed = run_->standin_log().with_op("navigation_completed", 2);
            return run_->standin_log().with_op("navigate", 2).size() > navigations_before &&
                   !completed.empty() && completed.back().text("uri") == address &&
                   completed.back().flag("success") == true;
        }))
        << "the page did not come back; " << run_->described();
    ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
}

constexpr Size page_window_size{960, 640};

// A page's window.open of its own origin (about:blank, which its opener then writes, or an
// address of the backend) opens a window of the program's own: decorated, titled as the opener
// while its page has none, at the default size, with the runtime's new web view handed to the
// request (which loads the address in it). Closing the main window closes it first.
TEST_F(WineMainWindowPageTest, APagesWindowOfItsOwnOriginIsOursAndGoesFirstWithTheMainWindow) {
    struct Case {
        std::string target;
        std::string features;  // window.open's size and place, as "WxH+LEFT+TOP"
        Size size;
        std::optional<std::pair<int, int>> place;  // the window's outer top left
    };
    const std::vector<Case> cases = {
        {"about:blank", "", page_window_size, std::nullopt},
        {"http://127.0.0.1:{port}/?opened", "", page_window_size, std::nullopt},
        {"about:blank", " 600x400+100+80", Size{600, 400}, std::pair{100, 80}},
    };
    for (const Case& c : cases) {
        const std::string& target = c.target;
        SCOPED_TRACE(target + c.features);
        start(true, {.environment = {{"BREVIX_STANDIN_ACT",
                                      "new_window2=" + target + c.features + "@300"}}});
        XWindowId main = 0;
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
        const std::string port = run_->backend_runs()[0].arguments[1];
        std::string address = target;
        if (const auto at = address.find("{port}"); at != std::string::npos) {
            address.replace(at, 6, port);
        }
        const auto page_window = wait_for_window(c.size, window_timeout);
        ASSERT_TRUE(page_window) << "no window for the page; " << run_->described();
        EXPECT_EQ(x11_.title(*page_window), "Brevix");
        const auto frame = x11_.frame_extents(*page_window);
        ASSERT_TRUE(frame && frame->size() == 4U);
        EXPECT_GT((*frame)[2], 0) << "the window has no title bar";
        const auto inner = x11_.inner_geometry(*page_window);
        const auto opener = x11_.inner_geometry(main);
        ASSERT_TRUE(inner && opener);
        if (c.place) {
            // Windows' frame and openbox's differ by a few pixels.
            EXPECT_LE(std::abs(inner->x - (*frame)[0] - c.place->first), 12) << where(*page_window);
            EXPECT_LE(std::abs(inner->y - (*frame)[2] - c.place->second), 40) << where(*page_window);
        } else {
            // Cascaded: below and right of the opener's top left corner.
            EXPECT_GT(inner->x, opener->x) << where(*page_window) << " / " << where(main);
            EXPECT_GT(inner->y, opener->y) << where(*page_window) << " / " << where(main);
        }
        const auto loaded = poll_until(window_timeout, [&]() -> std::optional<StandinLog> {
            StandinLog log = run_->standin_log();
            const auto completed = log.with_op("navigation_completed", 3);
            if (completed.empty()) {
                return std::nullopt;
            }
            return log;
        });
        ASSERT_TRUE(loaded) << run_->described();
        const auto requests = loaded->with_op("new_window", 2);
        ASSERT_EQ(requests.size(), 1U) << loaded->describe();
        EXPECT_EQ(requests.front().flag("handled"), true);
        EXPECT_TRUE(loaded->with_op("popup").empty()) << loaded->describe();
        const auto navigations = loaded->with_op("navigate", 3);
        ASSERT_EQ(navigations.size(), 1U) << loaded->describe();
        EXPECT_EQ(navigations.front().text("uri"), address);
        EXPECT_EQ(loaded->with_op("navigation_completed", 3).front().flag("success"), true);
        EXPECT_TRUE(opened().empty()) << joined_lines(opened());
        EXPECT_TRUE(loaded->with_op("new_window_refused").empty()) << loaded->describe();

        // The main window's close: the page's window goes first, then the main window, then
        // the backend's stop.
        ASSERT_NO_FATAL_FAILURE(close_and_expect_exit(main, 0));
        const StandinLog log = run_->standin_log();
        const auto page_closed = log.first("close", 3);
        const auto main_closed = log.first("close", 2);
        ASSERT_TRUE(page_closed && main_closed) << log.describe();
        EXPECT_LT(*page_closed, *main_closed) << log.describe();
        EXPECT_TRUE(run_->backend_processes().empty());
        TearDown();
        run_.reset();
    }
}

// A page's window with unsaved work is asked when the main window closes, as the main window's
// page is: staying keeps both windows and the backend; leaving closes both and ends.
TEST_F(WineMainWindowPageTest, APagesWindowWithUnsavedWorkIsAskedWhenTheMainWindowCloses) {
    start(true, {.environment = {
                     {"BREVIX_STANDIN_ACT", "new_window2=about:blank@300,unsaved3=draft@0"}}});
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(main_size, &main));
    const auto page_window = wait_for_window(page_window_size, window_timeout);
    ASSERT_TRUE(page_window) << run_->described();
    ASSERT_TRUE(wait_for_log("unsaved", 3, window_timeout)) << run_->described();
    const auto question = [&] { return wait_for_question({main, *page_window}); };
    const auto answer = [&](XWindowId dialog, const char* key) { answer_question(dialog, key); };

    x11_.request_close(main);
    auto dialog = question();
    ASSERT_TRUE(dialog) << "the page's window was not asked; " << run_->described();
    answer(*dialog, "Return");  // the default: stay
    ASSERT_TRUE(wait_for_log("before_unload", 3, window_timeout)) << run_->described();
    std::this_thread::sleep_for(1s);  // room for a close that wrongly went on
    EXPECT_TRUE(run_->running()) << run_->described();
    EXPECT_TRUE(x11_.is_viewable(main));
    EXPECT_TRUE(x11_.is_viewable(*page_window));
    EXPECT_TRUE(run_->taskkill_command_lines().empty()) << run_->described();
    EXPECT_FALSE(run_->standin_log().first("close", 3));

    x11_.request_close(main);
    dialog = question();
    ASSERT_TRUE(dialog) << run_->described();
    answer(*dialog, "y");  // Yes: leave
    const auto ended = run_->wait_for(30s);
    ASSERT_TRUE(ended) << "the program did not end after leaving; " << run_->described();
    EXPECT_EQ(*ended, exited_with(0)) << run_->described();
    const StandinLog log = run_->standin_log();
    const auto answers = log.with_op("before_unload", 3);
    ASSERT_EQ(answers.size(), 2U) << log.describe();
    EXPECT_EQ(answers.front().flag("leave"), false);
    EXPECT_EQ(answers.back().flag("leave"), true);
    const auto page_closed = log.first("close", 3);
    const auto main_closed = log.first("close", 2);
    ASSERT_TRUE(page_closed && main_closed) << log.describe();
    EXPECT_LT(*page_closed, *main_closed);
}


}  // namespace
}  // namespace brevix::e2e
