#pragma once
// Running the Windows program, brevix.exe, under Wine against the stand-in web-view runtime:
// a staged installation of its own, the stand-in loader in place of the real one, and the
// logs of the stand-in, of the stand-in taskkill and of the demo backend in the run's folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "standin_log.hpp"

namespace brevix::e2e {

class DisplaySession;

// What the Windows build made and the Wine prefix to run it in, as scripts/test-windows.sh
// names them: BREVIX_WINE_STAGE (the Windows stage folder), BREVIX_WINE_STANDIN_LOADER (the
// stand-in's WebView2Loader.dll) and WINEPREFIX (a prepared prefix whose X11 driver lets the
// window manager manage Wine's windows, with the logging taskkill in its system folder).
struct WineSetup {
    std::filesystem::path stage;
    std::filesystem::path standin_loader;
    std::filesystem::path prefix;

    // Fails the calling test (and gives nothing) when a variable is missing.
    static std::optional<WineSetup> from_environment();
};

// A host path as Wine's drive Z: shows it.
[[nodiscard]] std::string windows_path(const std::filesystem::path& host_path);

// Runs `wine ARGUMENTS...` in the prefix (with a time limit) and gives its exit status;
// `output`, when given, receives its standard output.
ExitStatus run_wine_command(const WineSetup& setup, const std::vector<std::string>& arguments,
                            const std::string& display_name, std::string* output = nullptr);
// Ends the prefix's Wine server, and with it every Wine process of the prefix, and waits
// until it is gone.
void end_wine_server(const WineSetup& setup);

// A copy of the stage in a folder of its own, with the stand-in loader.
class StagedWindowsInstall {
public:
    StagedWindowsInstall(const WineSetup& setup, bool with_backend);

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path program() const { return dir() / "brevix.exe"; }

private:
    TempDir dir_{"brevix-wine-stage"};
};

struct WineRunOptions {
    // Variables for brevix.exe (and so for the backend it starts), after the defaults.
    std::vector<std::pair<std::string, std::string>> environment;
};

// One run of brevix.exe. Everything it started is ended with the prefix's server when the
// run goes away.
class WineShellRun {
public:
    WineShellRun(const WineSetup& setup, const StagedWindowsInstall& install,
                 const DisplaySession& display, const WineRunOptions& options);
    WineShellRun(const WineShellRun&) = delete;
    WineShellRun& operator=(const WineShellRun&) = delete;
    ~WineShellRun();

    [[nodiscard]] bool running() { return process_.running(); }
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    [[nodiscard]] std::optional<ExitStatus> status() const { return process_.status(); }
    [[nodiscard]] std::chrono::steady_clock::time_point started_at() const { return started_at_; }

    [[nodiscard]] StandinLog standin_log() const;
    [[nodiscard]] std::vector<DemoBackendRun> backend_runs() const;
    [[nodiscard]] std::vector<std::string> taskkill_command_lines() const;
    [[nodiscard]] std::string stderr_text() const;
    // Live host processes of the staged backend (the backend and the copies of itself that
    // it started), found by the installation folder in their command line.
    [[nodiscard]] std::vector<pid_t> backend_processes() const;
    // Standard error, the stand-in's log and the backend's record, for failure messages.
    [[nodiscard]] std::string described() const;

private:
    const WineSetup& setup_;
    std::string install_marker_;
    TempDir dir_{"brevix-wine-run"};
    ChildProcess process_;
    std::chrono::steady_clock::time_point started_at_;
};

}  // namespace brevix::e2e
