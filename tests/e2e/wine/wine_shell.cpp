/*
 * Runs a Windows program under Wine for the tests and reads back what it left in files. The setup
 * comes from the environment, the staged install copies the build and swaps the loader, and the
 * run starts the program with its log paths in a temporary folder; the accessors read those files
 * again at each call. Ending works on the prefix's Wine server, not on one process, so two runs
 * sharing a prefix must not overlap. The run refers to the setup without copying it, so the setup
 * must outlive it.
 */
#include "wine_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness/display_session.hpp"

namespace brevix::e2e {
namespace {

namespace fs = std::filesystem;

// Far beyond any case's own length (the longest waits out a 15-second pause), only there so
// that a hung run ends.
constexpr const char* wine_run_limit_seconds = "150";
// Kept below the 90-second wait in run_wine_command, so that timeout ends the command before the
// wait gives up.
constexpr const char* wine_command_limit_seconds = "60";

// Does not fail by itself: unset and empty both give "", which from_environment reports.
std::string required_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The environment every Wine process of a test gets: the prefix, no debug output, and the
// logging taskkill of the prefix's system folder in place of Wine's own.
Environment wine_environment(const WineSetup& setup, const std::string& display_name) {
    Environment environment = Environment::inherited();
    // In WINEDLLOVERRIDES the empty value turns mscoree and mshtml off, which keeps Wine from
    // offering to install Mono and Gecko; n allows only the native taskkill.exe.
    environment.set("WINEPREFIX", setup.prefix.string())
        .set("WINEDEBUG", "-all")
        .set("WINEDLLOVERRIDES", "mscoree,mshtml=;taskkill.exe=n")
        .set("DISPLAY", display_name);
    return environment;
}

// Drops blank lines and carriage returns. Unlike StandinLog::read, it keeps a last line that has
// no line feed yet.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The kernel separates the arguments with null bytes; spaces make them one readable text.
std::string command_line_of(pid_t pid) {
    std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::ranges::replace(text, '\0', ' ');
    return text;
}

}  // namespace

// ADD_FAILURE does not stop the test, so the caller must check the result before going on.
std::optional<WineSetup> WineSetup::from_environment() {
    WineSetup setup{required_variable("BREVIX_WINE_STAGE"),
                    required_variable("BREVIX_WINE_STANDIN_LOADER"),
                    required_variable("WINEPREFIX")};
    if (setup.stage.empty() || setup.standin_loader.empty() || setup.prefix.empty()) {
        ADD_FAILURE() << "BREVIX_WINE_STAGE, BREVIX_WINE_STANDIN_LOADER and WINEPREFIX must "
                         "name the Windows stage, the stand-in loader and a prepared Wine "
                         "prefix (scripts/test-windows.sh sets them)";
        return std::nullopt;
    }
    return setup;
}

// Made absolute and normal before the slashes are turned: /tmp/a/../b gives Z:\tmp\b.
std::string windows_path(const fs::path& host_path) {
    std::string text = "Z:" + fs::absolute(host_path).lexically_normal().string();
    std::ranges::replace(text, '/', '\\');
    return text;
}

ExitStatus run_wine_command(const WineSetup& setup, const std::vector<std::string>& arguments,
                            const std::string& display_name, std::string* output) {
    TempDir dir("brevix-wine-command");
    SpawnOptions options;
    options.stdout_path = dir / "stdout.txt";
    options.program = "timeout";
    options.arguments = {wine_command_limit_seconds, "wine"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = wine_environment(setup, display_name);
    ChildProcess process = ChildProcess::spawn(options);
    // The status is that of timeout, which passes on Wine's own or gives 124 when its limit ran
    // out. If even the wait ends without a status, ended_by_signal(0) takes its place.
    const ExitStatus status = process.wait_for(90s).value_or(ended_by_signal(0));
    if (output != nullptr) {
        *output = read_file(dir / "stdout.txt");
    }
    return status;
}

void end_wine_server(const WineSetup& setup) {
    // First -k ends the server, then -w waits for it to be gone; without the wait the next start
    // could meet a server still closing. The results are ignored, so a prefix with no server
    // running is no failure.
    for (const char* how : {"-k", "-w"}) {
        SpawnOptions options;
        options.program = "timeout";
        options.arguments = {"30", "wineserver", how};
        options.environment = Environment::inherited().set("WINEPREFIX", setup.prefix.string());
        ChildProcess server = ChildProcess::spawn(options);
        (void)server.wait_for(40s);
    }
}

StagedWindowsInstall::StagedWindowsInstall(const WineSetup& setup, bool with_backend) {
    fs::copy(setup.stage, dir(), fs::copy_options::recursive);
    // Must follow the copy of the stage, and must overwrite: the stage may bring a loader of the
    // same name, and copy_file would otherwise throw.
    fs::copy_file(setup.standin_loader, dir() / "WebView2Loader.dll",
                  fs::copy_options::overwrite_existing);
    if (!with_backend) {
        fs::remove_all(dir() / "backend");
    }
}

WineShellRun::WineShellRun(const WineSetup& setup, const StagedWindowsInstall& install,
                           const DisplaySession& display, const WineRunOptions& options)
    : setup_(setup), install_marker_(install.dir().filename().string()) {
    Environment environment = wine_environment(setup, display.name());
    // The programs under Wine get these paths in Windows form; the accessors below read the same
    // files by their host paths.
    environment.set("BREVIX_STANDIN_LOG", windows_path(dir_ / "standin.jsonl"))
        .set("BREVIX_TASKKILL_LOG", windows_path(dir_ / "taskkill.log"))
        .set("BREVIX_DEMO_RECORD", windows_path(dir_ / "backend-record.txt"));
    for (const auto& [name, value] : options.environment) {
        environment.set(name, value);
    }
    SpawnOptions spawn;
    // process_ is therefore timeout, not brevix.exe itself, and a run that hits the limit ends
    // with status 124.
    spawn.program = "timeout";
    spawn.arguments = {wine_run_limit_seconds, "wine", install.program().string()};
    spawn.environment = std::move(environment);
    spawn.working_directory = install.dir();
    spawn.stdout_path = dir_ / "stdout.txt";
    spawn.stderr_path = dir_ / "stderr.txt";
    // Taken before the spawn, so times measured from it include Wine's own start.
    started_at_ = std::chrono::steady_clock::now();
    process_ = ChildProcess::spawn(spawn);
}

// The body runs before the members are destroyed, so the processes are ended while the run's
// folder still exists.
WineShellRun::~WineShellRun() {
    // The server's end takes every process of the prefix with it: the shell, its backend and
    // whatever the backend left behind.
    end_wine_server(setup_);
}

std::optional<ExitStatus> WineShellRun::wait_for(std::chrono::milliseconds timeout) {
    return process_.wait_for(timeout);
}

// Can be called during the run: StandinLog::read leaves out a last line not yet ended.
StandinLog WineShellRun::standin_log() const {
    return StandinLog::read((dir_ / "standin.jsonl").string());
}

std::vector<DemoBackendRun> WineShellRun::backend_runs() const {
    return parse_demo_backend_record(read_file(dir_ / "backend-record.txt"));
}

std::vector<std::string> WineShellRun::taskkill_command_lines() const {
    return lines_of(read_file(dir_ / "taskkill.log"));
}

std::string WineShellRun::stderr_text() const {
    return read_file(dir_ / "stderr.txt");
}

std::vector<pid_t> WineShellRun::backend_processes() const {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also lists entries that are not processes, such as meminfo; the digits test keeps
        // them from std::stol, which would throw.
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        const std::string command_line = command_line_of(pid);
        // The marker is a bare folder name, so it matches with slashes or backslashes. The shell's
        // own command line holds it too, and the second name leaves that one out. A process may
        // end during the scan, hence the last check.
        if (command_line.find(install_marker_) != std::string::npos &&
            command_line.find("velmar-backend") != std::string::npos && process_alive(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

std::string WineShellRun::described() const {
    std::ostringstream out;
    out << "standard error:\n" << stderr_text() << "stand-in log:\n" << standin_log().describe()
        << "taskkill:\n";
    for (const auto& line : taskkill_command_lines()) {
        out << "  " << line << "\n";
    }
    out << "backend record (its environment left out):\n";
    for (const auto& line : lines_of(read_file(dir_ / "backend-record.txt"))) {
        // Only this printed copy loses the environment lines; backend_runs() parses the full
        // record.
        if (line.find("\tenv\t") == std::string::npos) {
            out << "  " << line << "\n";
        }
    }
    return out.str();
}

}  // namespace brevix::e2e
