// The supervisor on Windows, driven through the application seam as on Linux (a FakeRuntime
// stands in for the window shell, since no WebView2 runtime can run here), against the
// Windows demo backend in a staged installation: finding, launching, probing, reporting
// start failures, and ending the whole tree when the main window is destroyed.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "fake_runtime.hpp"
#include "product/startup.hpp"
#include "platform/error_text.hpp"
#include "platform/executable_path.hpp"
#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "product/supervisor/backend_slot.hpp"
#include "product/supervisor/launch.hpp"
#include "product/supervisor/readiness.hpp"
#include "product/supervisor/stop.hpp"
#include "product/splash/failure_display.hpp"
#include "product/user_texts.hpp"
#include "windows_test_support.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::from_wide;
using platform::to_wide;
using test::read_lines;
using test::TempFolder;

// The demo backend as the build stages it.
fs::path built_demo_backend() {
    return (platform::current_executable_path().value().parent_path() / BREVIX_STAGED_DEMO_BACKEND)
        .lexically_normal();
}

// Environment variables of this process for one scope; the backend inherits them.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(
        std::initializer_list<std::pair<std::wstring, std::wstring>> variables)
        : variables_(variables) {
        for (const auto& [name, value] : variables_) {
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : variables_) {
            ::SetEnvironmentVariableW(name.c_str(), nullptr);
        }
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> variables_;
};

// An installation laid out as the shell expects it: the resource directory, and the backend
// at backend\velmar-backend.exe below it.
struct StagedInstall {
    TempFolder root;

    [[nodiscard]] fs::path backend() const { return backend_candidates(root.path())[0]; }
    void install_demo_backend() const {
        fs::create_directories(backend().parent_path());
        fs::copy_file(built_demo_backend(), backend());
    }
    void install_program(const fs::path& program) const {
        fs::create_directories(backend().parent_path());
        fs::copy_file(program, backend());
    }
    void install_file(std::string_view content) const {
        fs::create_directories(backend().parent_path());
        std::ofstream(backend(), std::ios::binary) << content;
    }
};

std::wstring lower(std::wstring text) {
    std::ranges::transform(text, text.begin(),
                           [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// The running processes started from `image`: the backend copied into a test's own folder
// marks every process of its tree, and of nothing else, since its descendants are that same
// program started again.
std::vector<DWORD> live_processes_of(const fs::path& image) {
    const std::wstring wanted = lower(image.native());
    std::vector<DWORD> found;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                             entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        wchar_t name[MAX_PATH * 4]{};
        DWORD size = MAX_PATH * 4;
        const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        if (running && ::QueryFullProcessImageNameW(process, 0, name, &size) &&
            lower(std::wstring(name, size)) == wanted) {
            found.push_back(entry.th32ProcessID);
        }
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto give_up = Clock::now() + within;
    while (!condition()) {
        if (Clock::now() >= give_up) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::optional<std::uint16_t> main_window_port(testing::FakeRuntime& runtime) {
    return runtime.inspect([&]() -> std::optional<std::uint16_t> {
        if (runtime.created.size() != 1) {
            return std::nullopt;
        }
        const auto* url = std::get_if<shell::ExternalUrl>(&runtime.created[0].content);
        constexpr std::string_view prefix = "http://127.0.0.1:";
        if (url == nullptr || !url->url.starts_with(prefix) || !url->url.ends_with("/")) {
            return std::nullopt;
        }
        const std::string digits =
            url->url.substr(prefix.size(), url->url.size() - prefix.size() - 1);
        return static_cast<std::uint16_t>(std::stoul(digits));
    });
}

// The values of the record's lines of one key, in order.
std::vector<std::string> recorded(const fs::path& record, std::string_view key) {
    std::vector<std::string> values;
    for (const auto& line : read_lines(record)) {
        const auto first_tab = line.find('\t');
        const auto second_tab = line.find('\t', first_tab + 1);
        if (second_tab != std::string::npos &&
            line.substr(first_tab + 1, second_tab - first_tab - 1) == key) {
            values.push_back(line.substr(second_tab + 1));
        }
    }
    return values;
}

// `text` as the record writes it: backslashes doubled (the paths here hold nothing else the
// record escapes).
std::string as_recorded(std::string text) {
    for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 2)) {
        text.insert(at, 1, '\\');
    }
    return text;
}

// An application with a splash window whose backend is stopped at the end of the test,
// whatever the test found, so that no process outlives a failed check.
struct SupervisedApp {
    std::shared_ptr<testing::FakeRuntime> runtime = std::make_shared<testing::FakeRuntime>();
    shell::App app{runtime};

    explicit SupervisedApp(const fs::path& resources) {
        runtime->resources = resources;
        runtime->open_window(std::string(splash_label));
    }
    SupervisedApp(const SupervisedApp&) = delete;
    SupervisedApp& operator=(const SupervisedApp&) = delete;
    ~SupervisedApp() { stop_backend(app); }
};

// Each failure is shown in the splash window at once and the exit follows the message's
// pause. The cases run side by side, so that their pauses overlap.
TEST(WindowsSupervisor, StartFailuresAreShownAtOnceThenTheApplicationEndsWith1) {
    struct Case {
        std::string name;
        std::function<void(const StagedInstall&)> prepare;
        std::string message;
        bool backend_started;
    };
    std::vector<Case> cases{
        {"backend missing", [](const StagedInstall&) {}, std::string(texts::backend_missing),
         false},
        // The system's text names the file it could not run ("%1 is not a valid Win32
        // application"): the backend's path stands in it.
        {"backend unrunnable",
         [](const StagedInstall& stage) { stage.install_file("no program, only text\r\n"); }, "",
         false},
        // The system's loader ends it for a DLL it cannot find: its status code in hex, as
        // people look it up, with the system's text for it.
        {"backend without its DLL",
         [](const StagedInstall& stage) {
             stage.install_program(test::fixture_program(L"needs_absent_library.exe"));
         },
         std::string(texts::backend_start_failed_prefix) +
             platform::ExitStatus{platform::ExitStatus::Kind::exited,
                                  static_cast<int>(STATUS_DLL_NOT_FOUND)}
                 .describe(),
         true},
        {"backend ends before it is ready",
         [](const StagedInstall& stage) { stage.install_demo_backend(); },
         std::string(texts::backend_start_failed_prefix) +
             platform::ExitStatus{platform::ExitStatus::Kind::exited, 3}.describe(),
         true},
    };
    // Only the last case starts a backend.
    const ScopedEnvironment environment({{L"BREVIX_DEMO_EXIT", L"3"}});

    struct Run {
        StagedInstall stage;
        std::unique_ptr<SupervisedApp> supervised;
        std::optional<Clock::duration> shown_after;
        std::jthread supervisor;
    };
    std::vector<Run> runs(cases.size());
    const auto started = Clock::now();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        Run& run = runs[index];
        cases[index].prepare(run.stage);
        if (cases[index].message.empty()) {
            const std::string program_name[] = {from_wide(run.stage.backend().native())};
            cases[index].message = std::string(texts::backend_start_failed_prefix) +
                                   platform::os_error_text(ERROR_BAD_EXE_FORMAT, program_name);
        }
        run.supervised = std::make_unique<SupervisedApp>(run.stage.root.path());
        run.supervisor =
            std::jthread([&run] { supervise_backend(run.supervised->app, run.stage.root.path()); });
    }
    eventually(
        [&] {
            for (Run& run : runs) {
                if (!run.shown_after && run.supervised->runtime->inspect([&] {
                        return !run.supervised->runtime->evals.empty();
                    })) {
                    run.shown_after = Clock::now() - started;
                }
            }
            return std::ranges::all_of(runs,
                                       [](const Run& run) { return run.shown_after.has_value(); });
        },
        20s);
    for (Run& run : runs) {
        run.supervisor.join();
    }

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        Run& run = runs[index];
        auto& runtime = *run.supervised->runtime;
        ASSERT_TRUE(run.shown_after) << c.name << ": nothing was shown";
        // Well before the readiness deadline: nothing waits for it.
        EXPECT_LT(*run.shown_after, 10s) << c.name;
        runtime.inspect([&] {
            ASSERT_EQ(runtime.evals.size(), 1u) << c.name;
            EXPECT_EQ(runtime.evals[0].label, splash_label) << c.name;
            EXPECT_EQ(runtime.evals[0].script, display_script(c.message))
                << c.name << ": expected the message " << c.message;
            EXPECT_EQ(c.message.find("%1"), std::string::npos) << c.name << ": " << c.message;
            EXPECT_EQ(runtime.exits, std::vector<int>{failure_exit_code}) << c.name;
            EXPECT_TRUE(runtime.created.empty()) << c.name;
        });
        const auto slot = run.supervised->app.state().get<BackendSlot>();
        EXPECT_EQ(slot != nullptr, c.backend_started) << c.name;
        if (slot) {
            EXPECT_FALSE(slot->child) << c.name << ": the ended backend was stopped";
        }
        EXPECT_TRUE(live_processes_of(run.stage.backend()).empty()) << c.name;
    }
}

TEST(WindowsSupervisor, LateBackendGetsTheMainWindowOnItsPort) {
    StagedInstall stage;
    stage.install_demo_backend();
    const auto record = stage.root.path() / L"record.txt";
    const ScopedEnvironment environment(
        {{L"BREVIX_DEMO_LISTEN_DELAY_MS", L"3000"}, {L"BREVIX_DEMO_RECORD", record.native()}});
    SupervisedApp supervised(stage.root.path());

    const auto started = Clock::now();
    supervise_backend(supervised.app, stage.root.path());
    const auto took = Clock::now() - started;

    const auto port = main_window_port(*supervised.runtime);
    ASSERT_TRUE(port) << "the main window opens on http://127.0.0.1:<port>/";
    EXPECT_GE(took, 3s);
    supervised.runtime->inspect([&] {
        EXPECT_TRUE(supervised.runtime->evals.empty()) << "no failure was reported";
        EXPECT_TRUE(supervised.runtime->exits.empty());
        EXPECT_EQ(supervised.runtime->closes, std::vector<std::string>{std::string(splash_label)});
    });
    EXPECT_TRUE(probe_health_once(*port)) << "the backend serves the main window's port";
    // Started with the port alone, in its own folder.
    EXPECT_EQ(recorded(record, "arg"),
              (std::vector<std::string>{as_recorded(from_wide(stage.backend().native())),
                                        decimal(*port)}));
    EXPECT_EQ(
        recorded(record, "cwd"),
        std::vector<std::string>{as_recorded(from_wide(stage.backend().parent_path().native()))});

    stop_backend(supervised.app);
    EXPECT_FALSE(probe_health_once(*port));
    EXPECT_TRUE(live_processes_of(stage.backend()).empty());
}

// A backend listening on :: for IPv4 connections too is found in the IPv6 table of listening
// sockets, as its own: the main window opens on its port at once, not after the deadline.
TEST(WindowsSupervisor, DualStackBackendGetsTheMainWindow) {
    StagedInstall stage;
    stage.install_demo_backend();
    const ScopedEnvironment environment({{L"BREVIX_DEMO_LISTEN_ON", L"dual-stack"}});
    SupervisedApp supervised(stage.root.path());

    const auto started = Clock::now();
    supervise_backend(supervised.app, stage.root.path());
    EXPECT_LT(Clock::now() - started, 30s);

    const auto port = main_window_port(*supervised.runtime);
    ASSERT_TRUE(port) << "the main window opens on http://127.0.0.1:<port>/";
    supervised.runtime->inspect(
        [&] { EXPECT_TRUE(supervised.runtime->evals.empty()) << "no failure was reported"; });
    stop_backend(supervised.app);
    EXPECT_TRUE(live_processes_of(stage.backend()).empty());
}

// taskkill with its exact command line ends the tree along living parents; the job ends what
// that walk misses: a daemon whose parent has already exited, the last of a chain whose
// generations each exited, and a storm started in groups.
TEST(WindowsSupervisor, DestroyingTheMainWindowEndsTheWholeTree) {
    struct Case {
        std::wstring spawn;
        std::wstring escape;
        std::size_t processes;  // the backend's whole tree, once it has settled
    };
    const Case cases[] = {
        // The backend, its chain of two, and the daemon (its middle process has exited).
        {L"2", L"daemon", 4},
        // The backend and the last of three generations.
        {L"0", L"chain:3", 2},
        // The backend, two leaders and their 23 members.
        {L"0", L"storm:25", 26},
    };
    wchar_t system_folder[MAX_PATH]{};
    ::GetSystemDirectoryW(system_folder, MAX_PATH);
    for (const auto& c : cases) {
        StagedInstall stage;
        stage.install_demo_backend();
        const auto taskkill_log = stage.root.path() / L"taskkill.log";
        const ScopedEnvironment environment({{L"BREVIX_DEMO_SPAWN", c.spawn},
                                             {L"BREVIX_DEMO_ESCAPE", c.escape},
                                             {L"BREVIX_TASKKILL_LOG", taskkill_log.native()}});
        SupervisedApp supervised(stage.root.path());

        supervise_backend(supervised.app, stage.root.path());
        ASSERT_TRUE(main_window_port(*supervised.runtime)) << from_wide(c.escape);
        const auto slot = supervised.app.state().get<BackendSlot>();
        ASSERT_TRUE(slot && slot->child);
        const std::uint32_t backend_id = slot->child->id();
        EXPECT_TRUE(eventually(
            [&] { return live_processes_of(stage.backend()).size() == c.processes; }, 15s))
            << from_wide(c.escape) << ": " << live_processes_of(stage.backend()).size()
            << " processes";

        handle_window_event(shell::Window(supervised.app, "main"),
                            shell::WindowEvent{shell::WindowEventKind::destroyed});

        EXPECT_FALSE(slot->child);
        EXPECT_TRUE(live_processes_of(stage.backend()).empty()) << from_wide(c.escape);
        const auto logged = read_lines(taskkill_log);
        if (logged.empty()) {
            GTEST_SKIP() << "taskkill.exe in the system folder is not the logging stand-in";
        }
        EXPECT_EQ(logged, std::vector<std::string>{"\"" + from_wide(system_folder) +
                                                   "\\taskkill.exe\" /PID " + decimal(backend_id) +
                                                   " /T /F"})
            << from_wide(c.escape);
    }
}

// The readiness probe, unchanged from Linux, against each answer of the Windows demo backend.
TEST(WindowsDemoBackend, ProbeJudgesEachHealthAnswer) {
    struct Case {
        std::wstring health;
        bool ready;
    };
    const Case cases[] = {
        {L"ok", true},         {L"keep-open", true},     {L"status:503", false},
        {L"no-reason", false}, {L"invalid-utf8", false},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto record = folder.path() / L"record.txt";
        const auto port = pick_free_port().value();
        auto child = [&] {
            const ScopedEnvironment environment(
                {{L"BREVIX_DEMO_HEALTH", c.health}, {L"BREVIX_DEMO_RECORD", record.native()}});
            return spawn_backend(built_demo_backend(), port);
        }();
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(eventually([&] { return !recorded(record, "listening").empty(); }, 15s))
            << from_wide(c.health);

        EXPECT_EQ(probe_health_once(port), c.ready) << from_wide(c.health);
        // The request arrives exactly as sent, and the record escapes it as on Linux.
        EXPECT_EQ(recorded(record, "request"),
                  std::vector<std::string>{"GET /health HTTP/1.0\\r\\nHost: 127.0.0.1:" +
                                           decimal(port) + "\\r\\n\\r\\n"})
            << from_wide(c.health);
        EXPECT_TRUE(platform::end_process_tree(*child, 10s));
    }
}

// Switches it cannot follow end it at once with status 2; BREVIX_DEMO_EXIT with its own.
TEST(WindowsDemoBackend, EndsAtOnceWithItsStatus) {
    struct Case {
        std::wstring variable;
        std::wstring value;
        int status;
    };
    const Case cases[] = {
        {L"BREVIX_DEMO_EXIT", L"3", 3},
        {L"BREVIX_DEMO_HEALTH", L"sometimes", 2},
        // Nothing on Windows stops processes for a continue signal to undo.
        {L"BREVIX_DEMO_ESCAPE", L"sigcont-storm:5", 2},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        auto child = [&] {
            const ScopedEnvironment environment({{c.variable, c.value}});
            return spawn_backend(built_demo_backend(), pick_free_port().value());
        }();
        ASSERT_TRUE(child) << child.error().message;
        const auto ended = child->wait_for(15s);
        ASSERT_TRUE(ended && *ended) << from_wide(c.value);
        EXPECT_EQ(**ended, (platform::ExitStatus{platform::ExitStatus::Kind::exited, c.status}))
            << from_wide(c.value);
    }
}

}  // namespace
}  // namespace brevix
