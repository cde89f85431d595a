// What a screen reader learns of the shell, seen through AT-SPI as one sees it: the real shell
// on a display of its own, with a private session bus and accessibility bus, read by a client
// in this test program.

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/session_bus.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

// Runs the shell against a private accessibility bus and checks two things: how its splash window
// appears in the AT-SPI tree, and that a start-up failure is announced promptly. Two global
// environments prepare this, the display first, because the buses' set-up reads the display's
// name. Each test launches a shell pointed at that bus, then polls. Tree reads go through owning
// wrappers around GLib memory, while events reach an EventRecorder only when the test dispatches
// the GLib main context.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// An upper bound only: each poll using it ends as soon as its condition holds.
constexpr auto accessible_timeout = 60s;
// Compared for equality with the splash's accessible description, so a change of wording in the
// shell has to be made here too.
constexpr const char* hint = "正在啟動你的知識庫⋯（第一次開啟約需 10–30 秒）";
// Has to match both the announced text and, between "[brevix] " and a newline, the line on
// standard error.
constexpr const char* backend_missing =
    "安裝不完整：找不到後端程式（backend/velmar-backend）。請重新安裝。";

// AT-SPI hands out names and descriptions as GLib allocations, which have to go back through
// g_free rather than delete.
struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Gives up one reference, not necessarily the object itself. unique_ptr skips its deleter for
// null, so a failed lookup needs no check here.
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Takes ownership of `owned` and frees it after copying. Null, which AT-SPI returns for a failed
// read, becomes an empty string, so a comparison fails with a readable value instead of crashing.
std::string text_of(char* owned) {
    const GText text(owned);
    return text ? std::string(text.get()) : std::string();
}

// A session bus and the accessibility bus beside it, both this test program's own, so that
// what the shell says reaches this program alone.
class AccessibilityBuses : public ::testing::Environment {
public:
    void SetUp() override {
        // The session bus has to exist first: its address goes into this process's own
        // environment, where the AT-SPI client looks for it when it is initialised below.
        bus_.emplace();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("DISPLAY", DisplayEnvironment::session().name().c_str(), 1);
        // Started here rather than activated by the bus, so that it is ended by its id.
        SpawnOptions launcher;
        launcher.program = "/usr/libexec/at-spi-bus-launcher";
        launcher.arguments = {"--launch-immediately"};
        launcher.stderr_path = dir_ / "launcher.txt";
        bus_launcher_ = ChildProcess::spawn(launcher);
        // The client finds the accessibility bus through this name, so atspi_init has to wait
        // until the name has an owner. On a timeout the assertion leaves SetUp before that call.
        ASSERT_TRUE(poll_until(10s, [&] { return bus_->name_has_owner("org.a11y.Bus"); }))
            << "the accessibility bus did not come up: " << read_file(dir_ / "launcher.txt");
        ASSERT_EQ(atspi_init(), 0) << "AT-SPI client could not start";
    }

    void TearDown() override {
        // The order is the reverse of SetUp: the client lets go first, then the launcher ends, and
        // the session bus both relied on goes last.
        atspi_exit();
        // The launcher ends the accessibility bus it started.
        if (bus_launcher_.started()) {
            bus_launcher_.terminate();
        }
        bus_.reset();
    }

    // Usable only between SetUp and TearDown, since `bus_` is empty outside that span. Test bodies
    // run within it.
    static std::string address() { return instance_->bus_->address(); }
    // Not an owner: googletest deletes the registered environment. It lets free functions reach
    // the running bus.
    static AccessibilityBuses* instance_;

private:
    // Declared before the launcher so that it is destroyed after it: the launcher's standard error
    // is written into this folder.
    TempDir dir_{"brevix-a11y"};
    std::optional<SessionBus> bus_;
    ChildProcess bus_launcher_;
};
AccessibilityBuses* AccessibilityBuses::instance_ = nullptr;

// Googletest sets environments up in the order of registration and tears them down in reverse.
// Keeping this below `display_environment` therefore gives the buses a display for their whole
// life.
const auto* const buses_environment = [] {
    AccessibilityBuses::instance_ = new AccessibilityBuses;
    return ::testing::AddGlobalTestEnvironment(AccessibilityBuses::instance_);
}();

// What AT-SPI reported, in order, as a screen reader would hear of it.
struct HeardEvent {
    std::string type;
    std::string source_name;
    std::string source_role;
    std::string text;  // the event's text, when it carries one
    // The moment of delivery to this program, not of sending: an event waits unstamped until the
    // next dispatch.
    std::chrono::steady_clock::time_point when;
};

// Collects events through a C callback that holds a bare pointer to this object. The recorder must
// therefore stay at one address while registered, which is why copying is deleted.
class EventRecorder {
public:
    EventRecorder() {
        listener_.reset(atspi_event_listener_new(&EventRecorder::heard, this, nullptr));
        for (const char* type : watched_types) {
            atspi_event_listener_register(listener_.get(), type, nullptr);
        }
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;
    // Runs before `listener_` is released, so the listener is still there to be deregistered, and
    // no later event is sent to a destroyed recorder.
    ~EventRecorder() {
        for (const char* type : watched_types) {
            atspi_event_listener_deregister(listener_.get(), type, nullptr);
        }
    }

    // Lets AT-SPI deliver what has arrived.
    static void dispatch() {
        // FALSE makes each iteration return at once when nothing is ready, so the loop drains what
        // is pending and never waits for more.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::vector<HeardEvent> events;

    [[nodiscard]] std::string describe() const {
        std::ostringstream out;
        for (const auto& event : events) {
            out << "  " << event.type << " from " << event.source_role << " \""
                << event.source_name << "\": \"" << event.text << "\"\n";
        }
        return out.str();
    }

private:
    // The failure test accepts either of the first two as the announcement. The others serve only
    // the listing from describe(), to show what was reported instead.
    static constexpr const char* watched_types[] = {
        "object:announcement",
        "object:notification",
        "object:property-change:accessible-description",
        "object:property-change:accessible-name",
        "object:children-changed",
        "object:text-changed",
    };

    static void heard(AtspiEvent* event, void* self) {
        // Stamped before the name and role are read, as those reads may ask the shell over the bus
        // and would add their own delay.
        HeardEvent heard{event->type ? event->type : "", "", "", "",
                         std::chrono::steady_clock::now()};
        if (event->source != nullptr) {
            heard.source_name = text_of(atspi_accessible_get_name(event->source, nullptr));
            heard.source_role = text_of(atspi_accessible_get_role_name(event->source, nullptr));
        }
        // The payload's type varies with the event, and g_value_get_string may be called only on a
        // string value. Other payloads leave the text empty.
        if (G_VALUE_HOLDS_STRING(&event->any_data)) {
            if (const char* text = g_value_get_string(&event->any_data)) {
                heard.text = text;
            }
        }
        static_cast<EventRecorder*>(self)->events.push_back(std::move(heard));
        g_boxed_free(ATSPI_TYPE_EVENT, event);  // handed over to the listener
    }

    GObjectPtr<AtspiEventListener> listener_;
};

RunOptions on_accessibility_bus(RunOptions options = {}) {
    options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", AccessibilityBuses::address());
    // The entry carries no value, as opposed to an empty one: NO_AT_BRIDGE set to 1 would keep the
    // toolkit's accessibility bridge off, and the shell out of the tree.
    options.environment.emplace_back("NO_AT_BRIDGE", std::nullopt);
    return options;
}

// The shell's application in the accessibility tree, found by its process id.
GObjectPtr<AtspiAccessible> application_of(pid_t pid) {
    GObjectPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    // A failed count is -1, so the loop is skipped and the result is null, as when no process id
    // matches. Callers poll until the shell has registered.
    const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int index = 0; index < count; ++index) {
        GObjectPtr<AtspiAccessible> application(
            atspi_accessible_get_child_at_index(desktop.get(), index, nullptr));
        // An application can leave between the count and this read, which then yields null.
        if (application &&
            atspi_accessible_get_process_id(application.get(), nullptr) == static_cast<guint>(pid)) {
            return application;
        }
    }
    return nullptr;
}

GObjectPtr<AtspiAccessible> child_of(AtspiAccessible* parent, int index) {
    return GObjectPtr<AtspiAccessible>(atspi_accessible_get_child_at_index(parent, index, nullptr));
}

// Read afresh: AT-SPI keeps what it has read, and the states change as the window maps.
bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    EventRecorder::dispatch();
    atspi_accessible_clear_cache(accessible);
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

std::string state_names(AtspiAccessible* accessible) {
    atspi_accessible_clear_cache(accessible);
    GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    std::string names;
    // Only feeds messages, so a failed read gives an empty string rather than a test failure.
    if (!states) {
        return names;
    }
    GArray* list = atspi_state_set_get_states(states.get());
    for (guint index = 0; index < list->len; ++index) {
        const auto state = g_array_index(list, AtspiStateType, index);
        GEnumClass* type = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
        if (GEnumValue* value = g_enum_get_value(type, state)) {
            // The space goes before each name but the first: "enabled", then "enabled sensitive".
            names += std::string(names.empty() ? "" : " ") + value->value_nick;
        }
        g_type_class_unref(type);
    }
    g_array_free(list, TRUE);
    return names;
}

class AccessibilityTest : public ::testing::Test {
protected:
    // When the splash of `shell` first shows a message in place of the loading page.
    std::optional<std::chrono::steady_clock::time_point> wait_for_message_shown(
        ShellProcess& shell) {
        // No window yet, a failed capture and a page still loading all count as "try again". The
        // time returned is taken after the capture, so it is slightly later than the real change.
        return poll_until(accessible_timeout,
                          [&]() -> std::optional<std::chrono::steady_clock::time_point> {
                              const auto windows = x11_.client_windows_of(shell.pid());
                              if (windows.empty()) {
                                  return std::nullopt;
                              }
                              const auto picture = x11_.capture(windows.front());
                              if (!picture || !look_at_splash_page(*picture).shows_message_only()) {
                                  return std::nullopt;
                              }
                              return std::chrono::steady_clock::now();
                          },
                          20ms);
    }

    // Declared before `x11_`, whose initialiser reads the display's name from it.
    DisplaySession& display_ = DisplayEnvironment::session();
    X11Connection x11_{display_.name()};
};

TEST_F(AccessibilityTest, SplashIsNamedDescribedByItsHintAndItsViewIsUsable) {
    ShellInstall install;
    RunOptions options = on_accessibility_bus();
    // The backend starts but does not listen: the splash keeps its loading page.
    options.environment.emplace_back("BREVIX_DEMO_LISTEN_DELAY_MS", "60000");
    ShellProcess shell(install.shell_program(), display_, options);

    GObjectPtr<AtspiAccessible> application;
    GObjectPtr<AtspiAccessible> splash;
    ASSERT_TRUE(poll_until(accessible_timeout, [&] {
        application = application_of(shell.pid());
        // The application can register before its window does, so a child count of 0 means polling
        // again.
        if (application && atspi_accessible_get_child_count(application.get(), nullptr) > 0) {
            splash = child_of(application.get(), 0);
        }
        return splash != nullptr;
    })) << "the shell's splash never appeared in the accessibility tree; standard error:\n"
        << shell.stderr_text();

    EXPECT_EQ(text_of(atspi_accessible_get_name(application.get(), nullptr)), "Brevix");
    EXPECT_EQ(text_of(atspi_accessible_get_name(splash.get(), nullptr)), "Brevix");
    EXPECT_EQ(atspi_accessible_get_role(splash.get(), nullptr), ATSPI_ROLE_FRAME);
    EXPECT_EQ(text_of(atspi_accessible_get_description(splash.get(), nullptr)), hint);

    ASSERT_GT(atspi_accessible_get_child_count(splash.get(), nullptr), 0);
    const auto view = child_of(splash.get(), 0);
    ASSERT_TRUE(view);
    EXPECT_EQ(text_of(atspi_accessible_get_name(view.get(), nullptr)), "Brevix");
    // A view without these is read as dimmed, "grayed".
    EXPECT_TRUE(poll_until(10s, [&] {
        return has_state(view.get(), ATSPI_STATE_ENABLED) &&
               has_state(view.get(), ATSPI_STATE_SENSITIVE) &&
               has_state(view.get(), ATSPI_STATE_SHOWING);
    })) << "the web view's container is not enabled, sensitive and showing: "
        << state_names(view.get());
    std::cout << "AT-SPI read: application \""
              << text_of(atspi_accessible_get_name(application.get(), nullptr)) << "\", "
              << text_of(atspi_accessible_get_role_name(splash.get(), nullptr)) << " \""
              << text_of(atspi_accessible_get_name(splash.get(), nullptr)) << "\" described \""
              << text_of(atspi_accessible_get_description(splash.get(), nullptr)) << "\", "
              << text_of(atspi_accessible_get_role_name(view.get(), nullptr)) << " \""
              << text_of(atspi_accessible_get_name(view.get(), nullptr)) << "\" ("
              << state_names(view.get()) << ")\n";
}

TEST_F(AccessibilityTest, StartupFailureIsAnnouncedWithItsMessage) {
    // Created before the shell is launched, so that the listeners are in place before it can send
    // anything.
    EventRecorder recorder;
    ShellInstall install(InstallOptions{.backend = BackendLayout::none});
    ShellProcess shell(install.shell_program(), display_, on_accessibility_bus());

    // Events are taken in only while polling, so the poll runs from the launch on: each event
    // is stamped within one poll of its arrival.
    const auto announcement = poll_until(accessible_timeout, [&]() -> std::optional<HeardEvent> {
        EventRecorder::dispatch();
        // Each pass searches from the first event again and returns a copy, which stays valid
        // while `events` goes on growing.
        for (const auto& event : recorder.events) {
            if ((event.type == "object:announcement" || event.type == "object:notification") &&
                event.text == backend_missing) {
                return event;
            }
        }
        return std::nullopt;
    }, 10ms);
    ASSERT_TRUE(announcement) << "no announcement of the message; AT-SPI reported:\n"
                              << recorder.describe() << "standard error:\n"
                              << shell.stderr_text();
    // The shell writes its line as it shows the message: the system's time of that write is
    // the moment shown, whenever the test gets to read it.
    const auto written = shell.seconds_until_written(
        std::string("[brevix] ") + backend_missing + "\n");
    ASSERT_TRUE(written) << "standard error:\n" << shell.stderr_text();
    // Converts fractional seconds to the clock's whole units: 1.25 s becomes 1,250,000,000 ns
    // after the launch.
    const auto shown = shell.started_at() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::duration<double>(*written));
    std::cout << "[ timing ] announced "
              << std::chrono::duration<double, std::milli>(announcement->when - shown).count()
              << " ms after the message was shown\n";
    // Bounds lateness only: an announcement delivered before the line was written gives a negative
    // difference and passes.
    EXPECT_LT(announcement->when - shown, 1s) << recorder.describe();
    EXPECT_EQ(announcement->source_role, "frame");
    EXPECT_EQ(announcement->source_name, "Brevix");
    // Left until the announcement is in hand: this wait dispatches no AT-SPI events, so running it
    // earlier would make the announcement's stamp late.
    EXPECT_TRUE(wait_for_message_shown(shell))
        << "the splash never showed the message; standard error:\n"
        << shell.stderr_text();
    std::cout << "AT-SPI reported:\n" << recorder.describe();
}

}  // namespace
}  // namespace brevix::e2e
