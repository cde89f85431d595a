#include "product/supervisor/stop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_runtime.hpp"
#include "product/startup.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/supervisor/launch.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The defaults remain if the fields cannot be read; has_ended takes the state '?' for a process
// that still runs.
struct ProcessStat {
    char state = '?';
    pid_t parent = 0;
};

// The state and parent of `pid` from /proc, or nothing when there is no such process.
std::optional<ProcessStat> read_stat(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // Fails when the file cannot be opened, and also when the process disappears between the
    // opening and the read.
    if (!std::getline(file, line)) {
        return std::nullopt;
    }
    // The command name may hold blanks and parentheses; the fields after it do not.
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) {
        return std::nullopt;
    }
    ProcessStat stat;
    // For a line such as "42 (a) b) S 7 ...", the last parenthesis ends the name, so the stream
    // holds " S 7 ..." and yields state S and parent 7.
    std::istringstream fields(line.substr(after_name + 1));
    fields >> stat.state >> stat.parent;
    return stat;
}

// A zombie has ended; only its entry waits for a parent that may never reap it.
bool has_ended(pid_t pid) {
    const auto stat = read_stat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

// Takes one snapshot of the parent links in /proc, then walks down from root, which is not in the
// result itself. A process forked during the scan can be missed, so whole_tree repeats the call
// until the tree is complete.
std::vector<pid_t> live_descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories have purely numeric names; skipping entries such as "self" also
        // keeps std::stoi from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        // Ended processes stay out of the map, so zombies are not counted as live descendants.
        // has_ended reads the file again and so also drops a process that went away after the
        // first read.
        if (const auto stat = read_stat(pid); stat && !has_ended(pid)) {
            children.emplace(stat->parent, pid);
        }
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (auto [first, last] = children.equal_range(parent); first != last; ++first) {
            found.push_back(first->second);
            pending.push_back(first->second);
        }
    }
    return found;
}

// Tests the condition before the deadline, so it runs at least once even with a zero limit. The
// wait can exceed the limit by about one sleep and one evaluation.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto give_up = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// True for an empty list, which is why the tests assert the size of the tree before they stop it.
bool all_ended(const std::vector<pid_t>& processes) {
    return std::ranges::all_of(processes, has_ended);
}

// A backend registered in an application of its own, as the supervisor leaves it; stopped
// when the test ends, whatever the test found, so that no process outlives a failed check.
struct RegisteredBackend {
    // pid is read in the initializer list, before the body moves child into the slot.
    explicit RegisteredBackend(platform::ChildProcess child)
        : app(std::make_shared<testing::FakeRuntime>()), pid(static_cast<pid_t>(child.id())) {
        app.state().manage(std::make_shared<BackendSlot>(std::move(child)));
    }
    // A copy would share the application, and its destructor would stop the backend while the
    // original still uses it.
    RegisteredBackend(const RegisteredBackend&) = delete;
    RegisteredBackend& operator=(const RegisteredBackend&) = delete;
    ~RegisteredBackend() { stop_backend(app); }

    // Dereferences the slot without a check; the constructor has registered it.
    [[nodiscard]] bool slot_holds_child() const {
        return app.state().get<BackendSlot>()->child.has_value();
    }

    shell::App app;
    // Kept apart from the slot, which no longer holds a child to ask after a stop.
    pid_t pid;
};

// Throws because the fatal assertions of GoogleTest work only in functions that return void; the
// exception fails the running test instead.
platform::ChildProcess started(Result<platform::ChildProcess> child) {
    if (!child) {
        throw std::runtime_error(child.error().message);
    }
    return std::move(*child);
}

// The demo backend with a chain of `chain` sleeping descendants below it.
platform::ChildProcess start_demo_backend(int chain) {
    ::setenv("BREVIX_DEMO_SPAWN", std::to_string(chain).c_str(), 1);
    auto child = spawn_backend(BREVIX_DEMO_BACKEND, pick_free_port().value());
    ::unsetenv("BREVIX_DEMO_SPAWN");
    // The result is checked only after the variable is unset, since started may throw and would
    // otherwise leave the setting to later tests.
    return started(std::move(child));
}

// The started process (the backend's holder), the backend and its `chain` descendants, once
// they all run.
std::vector<pid_t> whole_tree(pid_t backend, std::size_t chain) {
    std::vector<pid_t> descendants;
    // Each poll replaces descendants with a new snapshot. With a chain of 2 it waits for 3
    // processes, the backend and two below it, and the holder added afterwards makes 4. A timeout
    // is not reported: the shorter list is returned and the caller's size check fails.
    eventually([&] { return (descendants = live_descendants(backend)).size() >= chain + 1; }, 5s);
    descendants.insert(descendants.begin(), backend);
    return descendants;
}

// Thirty seconds outlast a test case, so an ended sleeper means that it was stopped, yet a
// forgotten one still goes away by itself.
platform::ChildProcess start_sleeper() {
    return started(platform::spawn_process({"/bin/sleep", {"30"}, "/"}));
}

// A stop that comes before the launch has registered its backend (the splash closed at once)
// finds nothing to end, and keeps nothing that would spare the backend registered after it.
TEST(StopBackend, WithoutARegisteredSlotDoesNothingAndLeavesTheNextBackendToTheNextStop) {
    const shell::App app(std::make_shared<testing::FakeRuntime>());
    stop_backend(app);
    stop_backend(app);
    EXPECT_FALSE(app.state().get<BackendSlot>()) << "a stop registered a slot of its own";

    platform::ChildProcess child = start_demo_backend(1);
    const auto tree = whole_tree(static_cast<pid_t>(child.id()), 1);
    ASSERT_EQ(tree.size(), 3u) << "the holder, the backend and one descendant";
    app.state().manage(std::make_shared<BackendSlot>(std::move(child)));
    stop_backend(app);
    EXPECT_TRUE(all_ended(tree));
    EXPECT_FALSE(app.state().get<BackendSlot>()->child.has_value());
}

TEST(StopBackend, EndsTheBackendAndItsDescendantsOnce) {
    const RegisteredBackend backend(start_demo_backend(2));
    const auto tree = whole_tree(backend.pid, 2);
    ASSERT_EQ(tree.size(), 4u) << "the holder, the backend and a chain of two descendants";

    stop_backend(backend.app);
    EXPECT_TRUE(all_ended(tree));
    // Reaped, not only ended: nothing keeps the backend's identifier taken.
    EXPECT_FALSE(read_stat(backend.pid));
    EXPECT_FALSE(backend.slot_holds_child());

    // The time limit shows that a second stop finds the slot empty and returns without waiting for
    // processes again.
    const auto start = std::chrono::steady_clock::now();
    stop_backend(backend.app);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(backend.slot_holds_child());
}

// Whichever caller comes second waits for the first and returns only once the tree is gone.
TEST(StopBackend, ConcurrentCallersReturnOnlyAfterTheTreeIsGone) {
    const RegisteredBackend backend(start_demo_backend(2));
    const auto tree = whole_tree(backend.pid, 2);
    ASSERT_EQ(tree.size(), 4u);

    std::atomic<int> saw_tree_gone{0};
    {
        // The jthreads join at the end of this scope, so both callers have finished before the
        // counter is read.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 2; ++i) {
            callers.emplace_back([&] {
                stop_backend(backend.app);
                // Checked in the thread right after its own call; a check after the join could not
                // reveal a caller that returned too early.
                if (all_ended(tree)) {
                    ++saw_tree_gone;
                }
            });
        }
    }
    EXPECT_EQ(saw_tree_gone, 2);
    EXPECT_FALSE(backend.slot_holds_child());
}

TEST(StopBackend, BackendThatHasAlreadyExited) {
    const RegisteredBackend backend(started(platform::spawn_process({"/bin/true", {}, "/"})));
    // Waits for the exit without reaping, so stop_backend meets a child that has ended but may
    // still have its /proc entry.
    ASSERT_TRUE(eventually([&] { return has_ended(backend.pid); }, 5s));

    stop_backend(backend.app);
    EXPECT_FALSE(read_stat(backend.pid)) << "reaped";
    EXPECT_FALSE(backend.slot_holds_child());
}

TEST(StopWindowEvent, OnlyTheDestructionOfMainStops) {
    struct Case {
        std::string label;
        shell::WindowEventKind kind;
        bool stops;
    };
    // The labels differ from "main" in case, by one character more or one less, so a prefix match
    // or a comparison that ignores case would fail.
    const Case cases[] = {
        {"main", shell::WindowEventKind::destroyed, true},
        {"Main", shell::WindowEventKind::destroyed, false},
        {"mainx", shell::WindowEventKind::destroyed, false},
        {"mai", shell::WindowEventKind::destroyed, false},
        {"splash", shell::WindowEventKind::destroyed, false},
        {"main", shell::WindowEventKind::close_requested, false},
        {"main", shell::WindowEventKind::focused, false},
    };
    for (const auto& c : cases) {
        // Each case needs its own process, because a case that stops uses it up; in the others the
        // destructor ends it.
        const RegisteredBackend backend(start_sleeper());

        handle_window_event(shell::Window(backend.app, c.label), shell::WindowEvent{c.kind});

        EXPECT_EQ(!backend.slot_holds_child(), c.stops)
            << c.label << " event " << static_cast<int>(c.kind);
        // Checked without polling, so the process must have ended by the time handle_window_event
        // returns.
        EXPECT_EQ(has_ended(backend.pid), c.stops)
            << c.label << " event " << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace brevix
