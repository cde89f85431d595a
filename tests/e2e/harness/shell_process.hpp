#pragma once
// Running the real shell program: a throwaway installation folder, a private home, output
// captured in files, and every process of the run ended when the test is done with it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace brevix::e2e {

class DisplaySession;
class WaylandSession;

// The programs this build produced.
[[nodiscard]] std::filesystem::path built_shell_program();
[[nodiscard]] std::filesystem::path built_demo_backend_program();

// The backend's file name on this platform and the two places the shell looks for it.
inline constexpr const char* backend_file_name = "velmar-backend";
enum class BackendLayout {
    none,          // no backend installed
    in_backend,    // backend/velmar-backend
    in_subfolder,  // backend/velmar-backend/velmar-backend
};

struct InstallOptions {
    BackendLayout backend = BackendLayout::in_backend;
    std::filesystem::path shell_program = built_shell_program();
    std::filesystem::path backend_program = built_demo_backend_program();
};

// A folder laid out as an installation. The shell finds its backend next to its own
// executable file (links resolved), so tests copy the program instead of linking to it.
class ShellInstall {
public:
    explicit ShellInstall(InstallOptions options = {});

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path shell_program() const;
    // Where the backend was placed; nothing for BackendLayout::none.
    [[nodiscard]] const std::optional<std::filesystem::path>& backend_program() const {
        return backend_program_;
    }

    // Copies `source` to `relative` inside the installation, creating folders on the way.
    void place_file(const std::filesystem::path& relative, const std::filesystem::path& source);
    // Writes `contents` to `relative`; `executable` sets the execute bits.
    void write_file(const std::filesystem::path& relative, const std::string& contents,
                    bool executable = false);

private:
    TempDir dir_{"brevix-install"};
    std::filesystem::path shell_name_;
    std::optional<std::filesystem::path> backend_program_;
};

struct RunOptions {
    std::vector<std::string> arguments;
    // Applied after the defaults, in order: a value sets, nothing removes the variable.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Without it DISPLAY is removed, as on a machine with no graphical session.
    bool with_display = true;
    // XDG_DATA_HOME for the run, in place of the run's own data/ folder: a folder that
    // outlives the run, so that a later run finds what this one kept there.
    std::optional<std::filesystem::path> data_home;
    // Standard error: a descriptor of the test's own in place of the run's stderr.txt.
    int stderr_fd = -1;
    bool standard_streams_closed = false;
    std::optional<unsigned long> open_files_limit;
    // A descriptor of the test's own that the shell inherits without close-on-exec, under its
    // own number and `inherited_copies` more.
    int inherited_fd = -1;
    int inherited_copies = 0;
};

// One run of the demo backend as its record (BREVIX_DEMO_RECORD) tells it; the record's
// format is described at the top of the demo backend's source.
struct DemoBackendRun {
    pid_t pid = 0;
    pid_t parent_pid = 0;
    // When the run began, by its own clock: on Linux CLOCK_MONOTONIC, which steady_clock
    // reads too.
    std::optional<std::chrono::steady_clock::time_point> started_at;
    std::vector<std::string> arguments;  // argv, argv[0] first
    std::string working_directory;
    std::vector<std::string> environment;                  // "NAME=value"
    std::vector<std::pair<int, std::string>> descriptors;  // open at start: fd, target
    std::vector<pid_t> descendants;                        // child first
    std::optional<int> listening_port;
    std::optional<int> exit_status;  // when it ended by itself
    std::vector<std::string> requests;
};

// The runs in a record file, in the order they started; lines of processes that wrote no
// "start" line are left out.
[[nodiscard]] std::vector<DemoBackendRun> parse_demo_backend_record(const std::string& text);

// Requests (or any lines) one below the other, for a failure message.
[[nodiscard]] std::string joined_lines(const std::vector<std::string>& lines);

// One run of the shell. Each run gets its own home and data folders (unless it is given a
// data home to share with other runs), and a mark in its environment that the shell hands on
// to everything it starts; the destructor ends the shell and every process that still carries
// the mark, each by its process id.
class ShellProcess {
public:
    ShellProcess(const std::filesystem::path& program, const DisplaySession& display,
                 RunOptions options = {});
    ShellProcess(const ShellInstall& install, const DisplaySession& display,
                 RunOptions options = {})
        : ShellProcess(install.shell_program(), display, std::move(options)) {}
    // On a Wayland compositor alone: no DISPLAY, GTK told to use Wayland.
    ShellProcess(const ShellInstall& install, const WaylandSession& wayland,
                 RunOptions options = {});
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;
    ~ShellProcess();

    [[nodiscard]] pid_t pid() const { return process_.pid(); }
    [[nodiscard]] bool running() { return process_.running(); }
    [[nodiscard]] std::chrono::steady_clock::time_point started_at() const { return started_at_; }
    // The whole environment the shell was started with, "NAME=value", sorted.
    [[nodiscard]] const std::vector<std::string>& environment() const { return environment_; }

    // Waits for the shell to end; nothing when it still runs after `timeout`.
    std::optional<ExitStatus> wait_for_exit(std::chrono::milliseconds timeout = 60s);
    // Seconds from the start to the moment the end was noticed (polled every 20 ms).
    [[nodiscard]] std::optional<double> seconds_until_exit() const { return exit_seconds_; }

    [[nodiscard]] std::string stderr_text() const;
    [[nodiscard]] std::string stdout_text() const;
    // The lines of standard error that the program itself wrote ("[brevix] ..." with their
    // line feed); libraries may write lines of their own in between.
    [[nodiscard]] std::vector<std::string> diagnostic_lines() const;
    // Waits until standard error holds `text`.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout = 60s);
    // When `text` reached standard error, in seconds after the launch, from the moment the
    // system stamped on the file when it was written, so that a test that reads it late does
    // not take it for a late line. Valid while `text` is the last thing written; otherwise
    // (or before it is there) nothing.
    [[nodiscard]] std::optional<double> seconds_until_written(const std::string& text) const;

    // The run's private folder: home/, data/, logs, the backend record.
    [[nodiscard]] const std::filesystem::path& run_dir() const { return dir_.path(); }
    // The run's XDG_DATA_HOME: its own data/ folder or the one it was given.
    [[nodiscard]] const std::filesystem::path& data_home() const { return data_home_; }
    // The file the demo backend writes its record to (BREVIX_DEMO_RECORD, set by default).
    [[nodiscard]] std::filesystem::path backend_record_path() const;
    // The demo backend runs recorded so far.
    [[nodiscard]] std::vector<DemoBackendRun> backend_runs() const;
    // Waits until a demo backend has started and recorded itself; gives the first run.
    [[nodiscard]] std::optional<DemoBackendRun> wait_for_backend_start(
        std::chrono::milliseconds timeout = 60s);

    // Ids of the live processes that this run started, directly or not, the shell aside.
    [[nodiscard]] std::vector<pid_t> descendants() const;
    // The live processes of the backend's side: the keeper that starts the backend, the
    // backend and everything it started (the demo backend names them velmar-*), but not the
    // web engine's own helpers, which end by themselves once the shell has gone.
    [[nodiscard]] std::vector<pid_t> backend_side_processes() const;
    // The keeper that starts the backend: the shell's child of that name; 0 while none runs.
    [[nodiscard]] pid_t keeper() const;
    // Ends the shell and everything it started that still runs.
    void end_all();

private:
    ShellProcess(const std::filesystem::path& program, const std::optional<std::string>& x_display,
                 const std::optional<std::filesystem::path>& wayland_socket, RunOptions options);

    TempDir dir_{"brevix-run"};
    std::string run_mark_;
    std::filesystem::path data_home_;
    std::vector<std::string> environment_;
    ChildProcess process_;
    std::chrono::steady_clock::time_point started_at_;
    std::chrono::system_clock::time_point started_at_wall_;
    std::optional<double> exit_seconds_;
};

}  // namespace brevix::e2e
