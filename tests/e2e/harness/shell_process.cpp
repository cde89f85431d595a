/*
 * Runs the shell under test with folders, an environment and a display chosen for that run, and
 * reads back what it and its demo backend did. An installation is laid out first, then the program
 * in it is spawned with its output going to files and with a mark in its environment. Queries
 * reread those files or /proc at each call, so their answers can change while the shell runs. The
 * backend's record is plain text that is parsed into one entry for each start. On destruction the
 * shell is ended first, then whatever still carries the mark.
 */
#include "shell_process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

#include "display_session.hpp"
#include "wait.hpp"
#include "wayland_session.hpp"

namespace brevix::e2e {
namespace {

constexpr const char* run_mark_variable = "BREVIX_E2E_RUN";

// The process id separates test programs that run at the same time, and the random number
// separates the runs within one program, so descendants() finds only the processes of its own run.
std::string make_run_mark() {
    std::random_device random;
    std::uniform_int_distribution<unsigned long long> any;
    return std::to_string(::getpid()) + "-" + std::to_string(any(random));
}

void make_executable(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
}

// /proc/PID/environ holds "NAME=value" entries separated by NUL bytes. Whole entries are compared,
// so a mark ending in "-12" does not match one ending in "-123". An environment that cannot be
// read comes back empty and gives false.
bool environ_has(pid_t pid, const std::string& entry) {
    const std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::size_t start = 0;
    while (start < environ.size()) {
        const std::size_t end = environ.find('\0', start);
        // The last entry may lack its NUL; it then reaches to the end of the text.
        const std::size_t length = (end == std::string::npos ? environ.size() : end) - start;
        if (environ.compare(start, length, entry) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::filesystem::path built_shell_program() {
    return BREVIX_E2E_SHELL_PROGRAM;
}
std::filesystem::path built_demo_backend_program() {
    return BREVIX_E2E_DEMO_BACKEND;
}

// The backend's path is first chosen relative to the installation, because place_file() wants it
// so, and is made absolute once the file is in place. With in_subfolder the file name appears
// twice: backend/NAME/NAME. With none, backend_program_ stays empty and nothing is copied.
ShellInstall::ShellInstall(InstallOptions options) {
    place_file(options.shell_program.filename(), options.shell_program);
    switch (options.backend) {
        case BackendLayout::none:
            break;
        case BackendLayout::in_backend:
            backend_program_ = std::filesystem::path("backend") / backend_file_name;
            break;
        case BackendLayout::in_subfolder:
            backend_program_ =
                std::filesystem::path("backend") / backend_file_name / backend_file_name;
            break;
    }
    if (backend_program_) {
        place_file(*backend_program_, options.backend_program);
        backend_program_ = dir() / *backend_program_;
    }
    shell_name_ = options.shell_program.filename();
}

std::filesystem::path ShellInstall::shell_program() const {
    return dir() / shell_name_;
}

void ShellInstall::place_file(const std::filesystem::path& relative,
                              const std::filesystem::path& source) {
    const auto target = dir() / relative;
    std::filesystem::create_directories(target.parent_path());
    // copy_file takes the permissions along, so a copied program can be executed without
    // make_executable().
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
}

void ShellInstall::write_file(const std::filesystem::path& relative, const std::string& contents,
                              bool executable) {
    const auto target = dir() / relative;
    std::filesystem::create_directories(target.parent_path());
    {
        // The inner scope closes the file before it is made executable; Linux refuses to execute a
        // program that is still open for writing.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) {
            throw std::runtime_error("cannot write " + target.string());
        }
    }
    if (executable) {
        make_executable(target);
    }
}

ShellProcess::ShellProcess(const ShellInstall& install, const WaylandSession& wayland,
                           RunOptions options)
    : ShellProcess(install.shell_program(), std::nullopt, wayland.socket(), std::move(options)) {}

ShellProcess::ShellProcess(const std::filesystem::path& program, const DisplaySession& display,
                           RunOptions options)
    : ShellProcess(program, display.name(), std::nullopt, std::move(options)) {}

// The two constructors above each pass one kind of display and leave the other empty. The default
// for data_home_ is built from dir_, so dir_ has to be declared before it in the class.
ShellProcess::ShellProcess(const std::filesystem::path& program,
                           const std::optional<std::string>& x_display,
                           const std::optional<std::filesystem::path>& wayland_socket,
                           RunOptions options)
    : run_mark_(make_run_mark()), data_home_(options.data_home.value_or(dir_ / "data")) {
    for (const char* folder : {"home", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(dir_ / folder);
    }
    // The caller may have named this folder, and it may exist already with the data of an earlier
    // run; create_directories then leaves its contents alone.
    std::filesystem::create_directories(data_home_);
    // The XDG base directory rules ask for a runtime folder that only its owner can enter.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);

    SpawnOptions spawn;
    spawn.program = program;
    spawn.arguments = std::move(options.arguments);
    spawn.stdout_path = dir_ / "stdout.txt";
    spawn.stderr_path = dir_ / "stderr.txt";
    // The shell starts from its installation's folder in real use too, but nothing may
    // depend on that: it finds its files through its own executable's path.
    spawn.working_directory = dir_.path();
    spawn.environment.set("HOME", (dir_ / "home").string())
        .set("XDG_CONFIG_HOME", (dir_ / "config").string())
        .set("XDG_CACHE_HOME", (dir_ / "cache").string())
        .set("XDG_DATA_HOME", data_home_.string())
        .set("XDG_RUNTIME_DIR", (dir_ / "runtime").string())
        .set("BREVIX_DEMO_RECORD", backend_record_path().string())
        .set(run_mark_variable, run_mark_)
        // Independent of the desktop session of whoever runs the tests.
        .unset("WAYLAND_DISPLAY")
        .unset("DBUS_SESSION_BUS_ADDRESS")
        .unset("SESSION_MANAGER")
        .set("NO_AT_BRIDGE", "1");
    // The environment starts as a copy of the test program's, so DISPLAY has to be removed
    // explicitly, or the shell could open windows on the desktop of whoever runs the tests.
    if (options.with_display && x_display) {
        spawn.environment.set("DISPLAY", *x_display);
    } else {
        spawn.environment.unset("DISPLAY");
    }
    // This must come after WAYLAND_DISPLAY was unset above. A relative socket name would be looked
    // up under XDG_RUNTIME_DIR, which now points at this run's folder, so the socket needs an
    // absolute path.
    if (options.with_display && wayland_socket) {
        spawn.environment.set("WAYLAND_DISPLAY", wayland_socket->string())
            .set("GDK_BACKEND", "wayland");
    }
    // The test's own variables come last and so win over all those above; one without a value is
    // removed. Replacing the run mark here would keep descendants() from finding the run's
    // processes.
    for (const auto& [name, value] : options.environment) {
        if (value) {
            spawn.environment.set(name, *value);
        } else {
            spawn.environment.unset(name);
        }
    }
    // When this is set, the shell's errors go to that descriptor and not to stderr.txt, so
    // stderr_text() and the methods built on it do not see them.
    spawn.stderr_fd = options.stderr_fd;
    spawn.standard_streams_closed = options.standard_streams_closed;
    spawn.open_files_limit = options.open_files_limit;
    spawn.inherited_fd = options.inherited_fd;
    spawn.inherited_copies = options.inherited_copies;
    environment_ = spawn.environment.entries();
    // Both clocks are read just before the spawn, so the measured times include starting the
    // program. The steady clock serves the time to exit; the wall clock is needed to compare with
    // file times.
    started_at_ = std::chrono::steady_clock::now();
    started_at_wall_ = std::chrono::system_clock::now();
    process_ = ChildProcess::spawn(spawn);
}

ShellProcess::~ShellProcess() {
    end_all();
}

std::optional<ExitStatus> ShellProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    auto status = process_.wait_for(timeout);
    // Only the first wait that sees the end sets the time, so later calls do not change it. It
    // runs up to the moment of that wait: a test that calls late measures its own delay too.
    if (status && !exit_seconds_) {
        exit_seconds_ = seconds_since(started_at_);
    }
    return status;
}

std::string ShellProcess::stderr_text() const {
    return read_file(dir_ / "stderr.txt");
}
std::string ShellProcess::stdout_text() const {
    return read_file(dir_ / "stdout.txt");
}

// Picks the lines that begin with "[brevix] ", which is 9 characters long. Each keeps its newline,
// so a last line without one can be recognised as unfinished: "[brevix] a\nb\n[brevix] c" gives
// "[brevix] a\n" and "[brevix] c".
std::vector<std::string> ShellProcess::diagnostic_lines() const {
    const std::string text = stderr_text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 9, "[brevix] ") == 0) {
            lines.push_back(text.substr(start, stop - start));
        }
        start = stop;
    }
    return lines;
}

bool ShellProcess::wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
    return poll_until(timeout, [&] { return stderr_text().find(text) != std::string::npos; });
}

// Gives a time only when `text` is the very end of the file, since the modification time belongs
// to the last write. Any later output, or a write during the check, gives nullopt, and the caller
// may try again.
std::optional<double> ShellProcess::seconds_until_written(const std::string& text) const {
    const std::filesystem::path path = dir_ / "stderr.txt";
    struct stat before {};
    struct stat after {};
    // The file's time is read between two looks at its size, so that it is the time of the
    // write that ended with `text`.
    if (::stat(path.c_str(), &before) != 0) {
        return std::nullopt;
    }
    const std::string contents = stderr_text();
    if (::stat(path.c_str(), &after) != 0 || before.st_size != after.st_size ||
        before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
        before.st_mtim.tv_nsec != after.st_mtim.tv_nsec ||
        std::cmp_not_equal(contents.size(), after.st_size) || !contents.ends_with(text)) {
        return std::nullopt;
    }
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(after.st_mtim.tv_sec) +
            std::chrono::nanoseconds(after.st_mtim.tv_nsec)));
    return std::chrono::duration<double>(written - started_at_wall_).count();
}

std::filesystem::path ShellProcess::backend_record_path() const {
    return dir_ / "backend-record.txt";
}

std::vector<DemoBackendRun> ShellProcess::backend_runs() const {
    return parse_demo_backend_record(read_file(backend_record_path()));
}

// Returns the first run as soon as its "start" line is complete. The lines after it may still be
// on their way, so arguments, port or requests can be missing; call backend_runs() again for
// those.
std::optional<DemoBackendRun> ShellProcess::wait_for_backend_start(
    std::chrono::milliseconds timeout) {
    return poll_until(timeout, [&]() -> std::optional<DemoBackendRun> {
        auto runs = backend_runs();
        if (runs.empty()) {
            return std::nullopt;
        }
        return std::move(runs.front());
    });
}

std::vector<pid_t> ShellProcess::backend_side_processes() const {
    std::vector<pid_t> found;
    for (const pid_t pid : descendants()) {
        std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
        // Comparing only the beginning makes the newline after the name harmless, and also the
        // kernel's cut at 15 bytes.
        if (name.starts_with("velmar-") || name.starts_with("brevix-keeper")) {
            found.push_back(pid);
        }
    }
    return found;
}

// The name alone is not enough: the process must also be a direct child of the shell. Once the
// shell has ended, a surviving keeper gets another parent and this gives 0.
pid_t ShellProcess::keeper() const {
    for (const pid_t pid : backend_side_processes()) {
        if (parent_process(pid) == process_.pid() && process_name(pid) == "brevix-keeper") {
            return pid;
        }
    }
    return 0;
}

// Goes by the inherited mark and not by parent links, so it also finds processes whose parent has
// ended and that now belong to another one. It relies on each program passing its environment on.
// The shell itself is left out.
std::vector<pid_t> ShellProcess::descendants() const {
    const std::string entry = std::string(run_mark_variable) + "=" + run_mark_;
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& proc_entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = proc_entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, parse_error] =
            std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only names that are numbers throughout are processes; entries such as "self" or
        // "meminfo" are skipped.
        if (parse_error != std::errc{} || end != name.data() + name.size() ||
            pid == process_.pid() || pid == ::getpid()) {
            continue;
        }
        if (process_alive(pid) && environ_has(pid, entry)) {
            found.push_back(pid);
        }
    }
    return found;
}

// The shell goes first, so that it cannot start replacements while its descendants are being
// killed. Five rounds bound the search, and each kill_process() waits up to its default 5 s for
// the process to go.
void ShellProcess::end_all() {
    if (process_.running()) {
        process_.terminate(0ms);
    }
    // A process may start another while we look, so look again until nothing is left.
    for (int round = 0; round < 5; ++round) {
        const auto left = descendants();
        if (left.empty()) {
            break;
        }
        for (const pid_t pid : left) {
            kill_process(pid);
        }
    }
}

namespace {

// The whole text must be the number: an empty text, a blank, trailing characters or a value too
// large for the type all give nullopt.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Undoes the record's escapes: \\, \t, \n, \r and \xHH.
std::string unescape_record_value(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            value += text[i];
            continue;
        }
        const char kind = text[++i];
        if (kind == 't') {
            value += '\t';
        } else if (kind == 'n') {
            value += '\n';
        } else if (kind == 'r') {
            // For "\x41", i stands on the x; the two digits after it are read as 0x41, giving "A",
            // and i moves past them. With fewer than two characters left, the x is kept as an
            // ordinary character.
            value += '\r';
        } else if (kind == 'x' && i + 2 < text.size()) {
            unsigned byte = 0;
            std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
            value += static_cast<char>(byte);
            i += 2;
        } else {
            // This covers the doubled backslash, and any other character after a backslash stands
            // for itself.
            value += kind;
        }
    }
    return value;
}

}  // namespace

// Each line is a process id, a key and a value, separated by tabs. "41\tstart\t40" opens a run
// with pid 41 and parent 40, and later lines with 41 fill it in. Runs keep the order of their
// start lines.
std::vector<DemoBackendRun> parse_demo_backend_record(const std::string& text) {
    std::vector<DemoBackendRun> runs;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;  // a line still being written
        }
        const std::string_view line(text.data() + start, end - start);
        // Moving on before any check lets each `continue` below skip a line without reading it
        // again.
        start = end + 1;
        const auto first_tab = line.find('\t');
        // Only the first two tabs divide the line; a further one would stay in the value. With no
        // tab at all, npos + 1 wraps to 0, and this search finds none either.
        const auto second_tab = line.find('\t', first_tab + 1);
        if (first_tab == std::string_view::npos || second_tab == std::string_view::npos) {
            continue;
        }
        const auto pid = parse_number<pid_t>(line.substr(0, first_tab));
        const auto key = line.substr(first_tab + 1, second_tab - first_tab - 1);
        const std::string value = unescape_record_value(line.substr(second_tab + 1));
        if (!pid) {
            continue;
        }
        if (key == "start") {
            DemoBackendRun run;
            run.pid = *pid;
            run.parent_pid = parse_number<pid_t>(value).value_or(0);
            runs.push_back(std::move(run));
            continue;
        }
        // A pid may be reused by a later run in the same file; the latest start counts.
        const auto run = std::find_if(runs.rbegin(), runs.rend(),
                                      [&](const DemoBackendRun& each) { return each.pid == *pid; });
        // Lines of a process that has no start line before them are dropped.
        if (run == runs.rend()) {
            continue;
        }
        if (key == "started") {
            // The number is taken as nanoseconds on the steady clock, so it compares with times
            // taken here only if the backend reads that same clock.
            if (const auto ns = parse_number<std::int64_t>(value)) {
                run->started_at = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::nanoseconds(*ns)));
            }
        } else if (key == "arg") {
            run->arguments.push_back(value);
        } else if (key == "cwd") {
            run->working_directory = value;
        } else if (key == "env") {
            run->environment.push_back(value);
        } else if (key == "fd") {
            // "5 /dev/null" becomes 5 with "/dev/null". Without a blank the whole value is read as
            // the number and the text stays empty; a number that cannot be read becomes -1.
            const auto blank = value.find(' ');
            run->descriptors.emplace_back(
                parse_number<int>(std::string_view(value).substr(0, blank)).value_or(-1),
                blank == std::string::npos ? std::string() : value.substr(blank + 1));
        } else if (key == "descendant") {
            run->descendants.push_back(parse_number<pid_t>(value).value_or(0));
        } else if (key == "listening") {
            run->listening_port = parse_number<int>(value);
        } else if (key == "exit") {
            run->exit_status = parse_number<int>(value);
        } else if (key == "request") {
            run->requests.push_back(value);
        }
    }
    return runs;
}

// The last line gets its newline too: "a" and "b" give "a\nb\n", and an empty list gives an empty
// text.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace brevix::e2e
