// What a page asks its user for, seen from outside: the demo backend's permissions page asks
// from keys sent through the X server, the main window's notice above the page is answered
// by its buttons' keys, and the page reports each outcome to the backend. A question holds
// its request until it is answered, so an outcome that comes at once was never asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/page_reports.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1600, .height = 1000}));

constexpr auto step_timeout = 20s;
// Far below the shell's one minute for an unanswered question.
constexpr int unasked_ms = 20000;

class PermissionsTest : public WindowTest {
protected:
    void start(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
        RunOptions options;
        options.environment = std::move(environment);
        options.environment.emplace_back("BREVIX_DEMO_PERMISSIONS", "1");
        options.data_home = data_home_.path();
        shell_.emplace(install_, display_, options);
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*shell_, &main_));
        ASSERT_TRUE(wait_for_backend_page(main_)) << "the permissions page never covered the window";
        const auto height = poll_until(step_timeout, [&] { return page_height(); });
        ASSERT_TRUE(height) << "the page reported no height";
        full_height_ = *height;
    }

    void stop() {
        shell_.reset();  // ends the shell and everything it started
    }

    [[nodiscard]] std::vector<std::string> reports() const {
        std::vector<std::string> queries;
        for (const auto& run : shell_->backend_runs()) {
            for (const auto& request : run.requests) {
                if (request.starts_with("GET /report?")) {
                    const auto start = std::string("GET /report?").size();
                    queries.push_back(request.substr(start, request.find(' ', start) - start));
                }
            }
        }
        return queries;
    }
    [[nodiscard]] std::optional<std::string> last_report(const std::string& prefix) const {
        const auto all = reports();
        const auto found = std::ranges::find_if(
            all.rbegin(), all.rend(), [&](const auto& query) { return query.starts_with(prefix); });
        return found == all.rend() ? std::nullopt : std::optional(*found);
    }
    [[nodiscard]] std::optional<int> page_height() const {
        const auto size = last_report("event=size&");
        return size ? std::optional(std::stoi(*field(*size, "height"))) : std::nullopt;
    }
    // The outcome of the `count`th request for `kind` of the main page (or of its frame).
    [[nodiscard]] std::optional<std::string> outcome(const std::string& kind, std::size_t count,
                                                     bool frame = false) const {
        std::size_t seen = 0;
        for (const auto& query : reports()) {
            if (query.starts_with("event=asked&kind=" + kind + "&") &&
                field(query, "frame").has_value() == frame && ++seen == count) {
                return query;
            }
        }
        return std::nullopt;
    }

    bool keys(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"windowactivate", "--sync", std::to_string(main_)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_xdotool(display_.name(), all);
    }
    // A question is on screen: its notice takes room from the page.
    bool wait_for_question() {
        return poll_until(step_timeout, [&] { return page_height() < full_height_; });
    }
    bool wait_for_no_question() {
        return poll_until(step_timeout, [&] { return page_height() == full_height_; });
    }

    [[nodiscard]] std::filesystem::path decisions_file() const {
        return data_home_.path() / "com.halvern.brevix" / "permission-decisions";
    }

    TempDir data_home_{"brevix-permissions-data"};
    ShellInstall install_;
    std::optional<ShellProcess> shell_;
    XWindowId main_ = 0;
    int full_height_ = 0;
};

struct Asked {
    const char* key;
    const char* kind;
    const char* answer;   // the button's key: alt+a allows, alt+b blocks
    const char* result;   // what the page then gets
};

// The kinds that a machine without a location service or capture devices still asks for.
constexpr Asked asked_kinds[] = {
    {"n", "notifications", "alt+a", "granted"},
    {"g", "geolocation", "alt+b", "denied"},
};

TEST_F(PermissionsTest, EachKindIsAskedOnceAndTheAnswerKeptAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(last_report("event=load&"), "event=load&notifications=default");
    for (const auto& asked : asked_kinds) {
        SCOPED_TRACE(asked.kind);
        ASSERT_TRUE(keys({"key", asked.key}));
        ASSERT_TRUE(wait_for_question()) << "no question; standard error:\n" << shell_->stderr_text();
        ASSERT_TRUE(keys({"key", asked.answer}));
        const auto answered = poll_until(step_timeout, [&] { return outcome(asked.kind, 1); });
        ASSERT_TRUE(answered) << "the page got no answer";
        EXPECT_EQ(field(*answered, "result"), asked.result) << *answered;
        EXPECT_TRUE(wait_for_no_question()) << "the question stayed after its answer";
    }
    // Without a capture device, the page gets the engine's error at once rather than a question.
    ASSERT_TRUE(keys({"key", "m"}));
    const auto no_device = poll_until(step_timeout, [&] { return outcome("microphone", 1); });
    ASSERT_TRUE(no_device) << "no answer for a microphone that is not there";
    EXPECT_NE(field(*no_device, "result"), "granted") << *no_device;
    EXPECT_LT(std::stoi(*field(*no_device, "ms")), unasked_ms) << *no_device;

    const std::string kept = read_file(decisions_file());
    EXPECT_NE(kept.find("http://127.0.0.1\tnotifications\tallow\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("http://127.0.0.1\tgeolocation\tdeny\n"), std::string::npos) << kept;
    stop();

    // The next start has another port, and the same answers without a question.
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& asked : asked_kinds) {
        SCOPED_TRACE(asked.kind);
        ASSERT_TRUE(keys({"key", asked.key}));
        const auto answered = poll_until(step_timeout, [&] { return outcome(asked.kind, 1); });
        ASSERT_TRUE(answered) << "the page got no answer";
        EXPECT_EQ(field(*answered, "result"), asked.result) << *answered;
        EXPECT_LT(std::stoi(*field(*answered, "ms")), unasked_ms) << *answered;
    }
    EXPECT_EQ(page_height(), full_height_) << "a kept answer was asked again";

    // A page of another origin in a frame is refused everything, unasked.
    ASSERT_TRUE(keys({"key", "f"}));
    for (const char* kind : {"notifications", "geolocation", "microphone"}) {
        const auto refused = poll_until(step_timeout, [&] { return outcome(kind, 1, true); });
        ASSERT_TRUE(refused) << kind << ": the frame got no answer";
        EXPECT_NE(field(*refused, "result"), "granted") << *refused;
        EXPECT_LT(std::stoi(*field(*refused, "ms")), unasked_ms) << *refused;
    }
    EXPECT_EQ(page_height(), full_height_) << "the frame's requests were asked";
}

// A question closed by its close button is refused this once; one left unanswered is refused
// after the shell's minute. Waits out that minute, so it is registered apart.
TEST_F(PermissionsTest, AQuestionClosedOrLeftUnansweredRefuses) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(keys({"key", "g"}));
    ASSERT_TRUE(wait_for_question()) << "no question; standard error:\n" << shell_->stderr_text();
    // The notice's close button is at the right end of the bar above the page.
    const auto area = x11_.inner_geometry(main_);
    ASSERT_TRUE(area);
    const int bar_height = full_height_ - *page_height();
    ASSERT_TRUE(keys({"mousemove", std::to_string(area->x + area->width - bar_height / 2),
                      std::to_string(area->y + bar_height / 2), "click", "1"}));
    const auto closed = poll_until(step_timeout, [&] { return outcome("geolocation", 1); });
    ASSERT_TRUE(closed) << "closing the question did not answer the page";
    EXPECT_EQ(field(*closed, "result"), "denied") << *closed;
    ASSERT_TRUE(wait_for_no_question());

    // Not kept: the page, loaded again (the engine keeps a refusal for the page's life), is
    // asked again, and nobody answers.
    const auto loads = reports().size();
    ASSERT_TRUE(keys({"key", "F5"}));
    ASSERT_TRUE(poll_until(step_timeout, [&] {
        const auto all = reports();
        return std::any_of(all.begin() + static_cast<long>(loads), all.end(),
                           [](const auto& query) { return query.starts_with("event=load&"); });
    })) << "the page did not load again";
    // The close button took the keyboard; a click in the page gives it back.
    ASSERT_TRUE(keys({"mousemove", std::to_string(area->x + area->width / 2),
                      std::to_string(area->y + area->height / 2), "click", "1", "key", "g"}));
    ASSERT_TRUE(wait_for_question()) << "a closed question was kept as an answer";
    const auto unanswered = poll_until(120s, [&] { return outcome("geolocation", 2); });
    ASSERT_TRUE(unanswered) << "the unanswered question was never refused";
    EXPECT_EQ(field(*unanswered, "result"), "denied") << *unanswered;
    // From the page's own marks: the request waited out the minute, and not much longer.
    const int waited_ms = std::stoi(*field(*unanswered, "ms"));
    EXPECT_GE(waited_ms, 59000) << *unanswered;
    EXPECT_LT(waited_ms, 90000) << *unanswered;
    EXPECT_TRUE(wait_for_no_question()) << "the unanswered question stayed";
    EXPECT_FALSE(std::filesystem::exists(decisions_file())) << read_file(decisions_file());
}

// A session bus of the test's own with the test's notification daemon on it, so that what the
// shell shows reaches this test alone.
class NotificationDaemon {
public:
    NotificationDaemon() {
        SpawnOptions bus;
        bus.program = "dbus-daemon";
        bus.arguments = {"--session", "--nofork", "--print-address=1"};
        bus.stdout_path = dir_.path() / "address.txt";
        try {
            bus_ = ChildProcess::spawn(bus);
        } catch (const std::exception&) {
            return;  // no bus on this machine
        }
        auto address = poll_until(10s, [&]() -> std::optional<std::string> {
            std::string text = read_file(dir_.path() / "address.txt");
            if (text.empty() || text.back() != '\n') {
                return std::nullopt;
            }
            text.pop_back();
            return text;
        });
        if (!address) {
            return;
        }
        SpawnOptions daemon;
        daemon.program = BREVIX_E2E_NOTIFICATION_DAEMON;
        daemon.arguments = {record().string(), click_file().string()};
        daemon.environment.set("DBUS_SESSION_BUS_ADDRESS", *address);
        daemon_ = ChildProcess::spawn(daemon);
        if (poll_until(10s, [&] { return read_file(record()).starts_with("ready\n"); })) {
            address_ = std::move(*address);
        }
    }
    ~NotificationDaemon() {
        if (daemon_.started()) {
            daemon_.terminate();
        }
        if (bus_.started()) {
            bus_.terminate();
        }
    }
    NotificationDaemon(const NotificationDaemon&) = delete;
    NotificationDaemon& operator=(const NotificationDaemon&) = delete;

    // The bus's address; nothing when no daemon could run.
    [[nodiscard]] const std::optional<std::string>& address() const { return address_; }
    // The notifications shown, one line each (the daemon's record without its first line).
    [[nodiscard]] std::string shown() const { return read_file(record()).substr(6); }
    void click_newest() const { std::ofstream(click_file()) << ""; }

private:
    [[nodiscard]] std::filesystem::path record() const { return dir_.path() / "record.txt"; }
    [[nodiscard]] std::filesystem::path click_file() const { return dir_.path() / "click"; }
    TempDir dir_{"brevix-notifications"};
    ChildProcess bus_;
    ChildProcess daemon_;
    std::optional<std::string> address_;
};

TEST_F(PermissionsTest, AClickedNotificationBringsTheMinimisedWindowBack) {
    const NotificationDaemon daemon;
    if (!daemon.address()) {
        GTEST_SKIP() << "no session bus with a notification daemon can run here";
    }
    ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SESSION_BUS_ADDRESS", *daemon.address()}}));
    ASSERT_TRUE(keys({"key", "n"}));
    ASSERT_TRUE(wait_for_question());
    ASSERT_TRUE(keys({"key", "alt+a"}));
    ASSERT_TRUE(poll_until(step_timeout, [&] { return outcome("notifications", 1); }));

    ASSERT_TRUE(keys({"key", "s"}));
    ASSERT_TRUE(poll_until(step_timeout, [&] { return !daemon.shown().empty(); }))
        << "no notification reached the desktop; standard error:\n" << shell_->stderr_text();
    const std::string shown = daemon.shown();
    EXPECT_NE(shown.find("\tBrevix\t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("desktop-entry=com.halvern.brevix"), std::string::npos) << shown;

    x11_.request_minimise(main_);
    ASSERT_TRUE(poll_until(step_timeout, [&] {
        return x11_.has_net_wm_state(main_, "_NET_WM_STATE_HIDDEN");
    })) << "the main window was not minimised";
    daemon.click_newest();
    EXPECT_TRUE(poll_until(step_timeout, [&] {
        return !x11_.has_net_wm_state(main_, "_NET_WM_STATE_HIDDEN") && x11_.is_viewable(main_);
    })) << "the click did not bring the window back";
    EXPECT_TRUE(poll_until(step_timeout, [&] {
        return last_report("event=notification-clicked").has_value();
    })) << "the page heard nothing of the click";
}

}  // namespace
}  // namespace brevix::e2e
