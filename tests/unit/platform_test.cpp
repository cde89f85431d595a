// The platform layer against the real operating system: processes, process trees, sockets,
// files and error texts. The demo backend serves as the child whose view of its own start
// is recorded.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error_text.hpp"
#include "platform/executable_path.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/receive_wait.hpp"
#include "platform/socket.hpp"
#include "platform/standard_streams.hpp"
#include "platform/thread.hpp"

// Read by the test that compares the child's recorded environment with the one it should have
// inherited.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using brevix::platform::ChildProcess;
using brevix::platform::ProcessLaunch;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path demo_backend = BREVIX_DEMO_BACKEND;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "brevix-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // Resolves links in the temporary folder's path. A child reports its working directory in
        // resolved form, and the tests compare it with this path as text.
        path_ = fs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        // A failed removal is ignored, since throwing from the destructor would end the whole test
        // program.
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets an environment variable for one test; children inherit the whole environment.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            // Copied before the variable is set, because the pointer from getenv need not stay
            // valid once the environment changes.
            old_ = old;
        }
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed rather than set to an empty text, which
        // a child could tell apart.
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // A copy would restore the old value a second time, possibly while the original is still meant
    // to be in force.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void write_file(const fs::path& path, const std::string& content, fs::perms permissions) {
    std::ofstream(path, std::ios::binary) << content;
    // Permissions come last: with owner_read alone already in place, the stream could not open the
    // file for writing.
    fs::permissions(path, permissions);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the clock, so a limit of zero still gives it one chance, and
    // a condition that comes true during the last pause still counts.
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The content of a file below /proc; empty when the process has gone meanwhile (where a
// stream would throw or fail half-way).
std::string read_proc_file(const fs::path& path) {
    std::string content;
    // Close-on-exec keeps this descriptor out of a child started at the same moment by another
    // thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    std::array<char, 4096> chunk{};
    ssize_t count = 0;
    // Files below /proc do not tell their length beforehand, so reading goes on until nothing
    // comes. A process that vanishes half-way ends the loop as well, with what was read so far.
    while ((count = ::read(fd, chunk.data(), chunk.size())) > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return content;
}

// Alive means it exists and has not ended: a zombie nobody reaps counts as gone.
bool is_alive(pid_t pid) {
    // A process that is gone gives an empty text, which does not parse and so counts as not alive.
    const auto stat = brevix::platform::proc::parse_proc_stat(
        read_proc_file("/proc/" + std::to_string(pid) + "/stat"));
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// The demo backend's record: "<pid> TAB <key> TAB <escaped value>" lines.
struct RecordLine {
    std::string key;
    std::string value;
};

// Reverses the escapes that let a value with tabs or line breaks stay on one line of the record.
// An escaped character without a special meaning stands for itself, which covers the doubled
// backslash, and a lone backslash at the end is kept.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\\' || index + 1 == text.size()) {
            bytes += text[index];
            continue;
        }
        const char kind = text[++index];
        // For \x41 the index stands on the x, the two digits after it give 65, the letter A, and
        // the index skips them. With fewer than two digits left, the x is taken literally and
        // nothing is read past the end.
        if (kind == 'x' && index + 2 < text.size()) {
            bytes +=
                static_cast<char>(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
            index += 2;
        } else {
            bytes += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
        }
    }
    return bytes;
}

std::vector<RecordLine> read_record(const fs::path& path) {
    std::vector<RecordLine> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const auto first_tab = line.find('\t');
        // When the first tab is missing, adding 1 wraps to 0 and the search simply runs over the
        // whole line again. That is harmless, because both results are checked before use.
        const auto second_tab = line.find('\t', first_tab + 1);
        // The tests read the record while the child may still be writing it, so a line without
        // both tabs is skipped instead of being an error.
        if (first_tab == std::string::npos || second_tab == std::string::npos) {
            continue;
        }
        // In "12 TAB cwd TAB /tmp" the tabs are at 2 and 6, so the key is the 3 characters from 3
        // and the value starts at 7.
        lines.push_back(RecordLine{line.substr(first_tab + 1, second_tab - first_tab - 1),
                                   unescape(std::string_view(line).substr(second_tab + 1))});
    }
    return lines;
}

// Keeps the order of the record, which the checks of arguments and environment depend on. A key
// that does not occur gives an empty list.
std::vector<std::string> values_of(const std::vector<RecordLine>& record, std::string_view key) {
    std::vector<std::string> values;
    for (const auto& line : record) {
        if (line.key == key) {
            values.push_back(line.value);
        }
    }
    return values;
}

// The listener closes on return, so the port is free again for a child to bind but not reserved
// for it. Zero is returned when no listener could be opened.
std::uint16_t free_port() {
    auto listener = brevix::platform::listen_loopback(0, 1);
    EXPECT_TRUE(listener) << listener.error().message;
    return listener ? listener->local_port().value_or(0) : 0;
}

ChildProcess spawn_or_fail(const ProcessLaunch& launch) {
    auto child = brevix::platform::spawn_process(launch);
    EXPECT_TRUE(child) << child.error().message;
    // After a failure the caller gets an empty child. Waiting for that one is an error, so the
    // checks that follow fail too instead of hanging.
    return child ? std::move(*child) : ChildProcess{};
}

// Ends the tree of a child however the test leaves, so that a failing test leaves no
// process behind (one that keeps forking least of all).
class TreeGuard {
public:
    // Holds only a reference, so the guard has to be declared after its child and in the same or
    // an inner scope. The tests that end the tree themselves make the guard do it a second time.
    explicit TreeGuard(ChildProcess& child) : child_(child) {}
    ~TreeGuard() { brevix::platform::end_process_tree(child_, 5s); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;

private:
    ChildProcess& child_;
};

// The child's status as a shell shows it, once it has ended; -1 when it has not within 10 s.
int exit_code(ChildProcess& child) {
    const auto status = child.wait_for(10s);
    // A failed wait also gives -1. A child ended by a signal shows as 128 plus the signal's
    // number, so SIGKILL, which is 9, becomes 137.
    return status && *status ? (*status)->shell_status() : -1;
}

// ---------------------------------------------------------------------------------------

TEST(PlatformErrorText, IsTheSystemTextFollowedByTheCode) {
    const std::pair<int, std::string> cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {ENOEXEC, "Exec format error (os error 8)"},
        {123456, "Unknown error 123456 (os error 123456)"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(brevix::platform::os_error_text(code), text);
    }
    errno = ECONNREFUSED;
    EXPECT_EQ(brevix::platform::last_os_error(), ECONNREFUSED);
    // Set again because the calls in between may have changed errno, and each function reads
    // whatever value it finds.
    errno = ECONNREFUSED;
    EXPECT_EQ(brevix::platform::last_os_error_text(), "Connection refused (os error 111)");
}

// Windows' messages name what they concern as inserts; a path put in is never read again.
TEST(PlatformErrorText, InsertsAreFilledOnceAndUnknownOnesKept) {
    using brevix::platform::fill_message_inserts;
    // The path itself contains %1. If inserted text were searched again, the path would be put
    // into itself, so this value shows that filling happens in one pass.
    const std::vector<std::string> path{R"(C:\Apps\100%1 Brevix\velmar-backend.exe)"};
    const std::vector<std::string> two{"first", "second"};
    struct Case {
        const char* message;
        const std::vector<std::string>& inserts;
        std::string expected;
    };
    // %10 is read as insert ten, not as insert one followed by a zero, and stays as it is because
    // only two values exist. A format between exclamation marks disappears with its insert, but an
    // unclosed one remains as text.
    const Case cases[] = {
        {"%1 is not a valid Win32 application.\r\n", path,
         path[0] + " is not a valid Win32 application.\r\n"},
        {"%2 before %1, %1!s! formatted", two, "second before first, first formatted"},
        {"%3 has no value, %10 neither, %1", two, "%3 has no value, %10 neither, first"},
        {"100%% sure of %1; 50% alone; %0 and %n; a trailing %", two,
         "100%% sure of first; 50% alone; %0 and %n; a trailing %"},
        {"%1!unclosed", two, "first!unclosed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill_message_inserts(c.message, c.inserts), c.expected) << c.message;
    }
}

TEST(PlatformErrorText, OneLine) {
    using brevix::platform::as_one_line;
    EXPECT_EQ(as_one_line("{Unable To Locate Component}\r\nThis application failed.\r\n"),
              "{Unable To Locate Component} This application failed.");
    // A run of blanks and line breaks becomes one blank, and those at either end vanish. A text
    // made only of line breaks therefore ends up empty.
    EXPECT_EQ(as_one_line("  a\n\n b \r\n"), "a b");
    EXPECT_EQ(as_one_line("\r\n"), "");
}

// Exit codes of Windows' status codes show as the hex that names them, not as negative
// numbers; Linux has no system text for any exit code.
TEST(PlatformProcess, ExitCodesAsPeopleWriteThem) {
    using brevix::platform::exit_code_digits;
    EXPECT_EQ(exit_code_digits(0), "0");
    EXPECT_EQ(exit_code_digits(255), "255");
    // As a signed int this code is -1073741515, which nobody could look up. Negative values are
    // therefore written as eight hex digits, and small positive ones stay decimal.
    EXPECT_EQ(exit_code_digits(static_cast<int>(0xC0000135U)), "0xC0000135");
    EXPECT_EQ(exit_code_digits(static_cast<int>(0x80000003U)), "0x80000003");
    EXPECT_EQ(exit_code_digits(-1), "0xFFFFFFFF");
    EXPECT_EQ(brevix::platform::system_status_text(static_cast<int>(0xC0000135U)), "");
}

TEST(PlatformFile, OnlyARegularFileCountsWithLinksFollowed) {
    TempDir dir;
    // Read permission is enough, as only the type of the file is in question.
    write_file(dir.path() / "file", "x", fs::perms::owner_read);
    fs::create_directory(dir.path() / "directory");
    fs::create_symlink(dir.path() / "file", dir.path() / "link-to-file");
    fs::create_symlink(dir.path() / "directory", dir.path() / "link-to-directory");
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling-link");

    const std::pair<const char*, bool> cases[] = {
        {"file", true},           {"link-to-file", true},
        {"directory", false},     {"link-to-directory", false},
        {"dangling-link", false}, {"missing", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(brevix::platform::is_regular_file(dir.path() / name), expected) << name;
    }
}

TEST(PlatformExecutablePath, NamesThisProgram) {
    const auto path = brevix::platform::current_executable_path();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(path->is_absolute());
    // Compares the identity of the file, not its spelling, so a path that reaches the program
    // through a link would pass as well.
    EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

TEST(PlatformThread, RunsDetachedWithTheRequestedStack) {
    // More than the system's default of 8 MiB, so that a request that is ignored shows.
    constexpr std::size_t stack_bytes = 32 * 1024 * 1024;
    std::promise<std::pair<std::size_t, bool>> seen;
    // The future is taken before the promise moves into the thread, since the promise can no
    // longer be reached from here afterwards.
    auto result = seen.get_future();
    // A move-only capture: the body is moved into the thread, never copied.
    auto owned = std::make_unique<std::promise<std::pair<std::size_t, bool>>>(std::move(seen));
    const auto started = brevix::platform::start_detached_thread(
        [promise = std::move(owned)] {
            // Asks the running thread for its actual attributes. Checking the requested ones would
            // not show whether the system honoured them.
            pthread_attr_t attributes;
            std::size_t size = 0;
            int detach_state = 0;
            ::pthread_getattr_np(::pthread_self(), &attributes);
            ::pthread_attr_getstacksize(&attributes, &size);
            ::pthread_attr_getdetachstate(&attributes, &detach_state);
            ::pthread_attr_destroy(&attributes);
            // Comes last because it wakes the test, which then compares both values.
            promise->set_value({size, detach_state == PTHREAD_CREATE_DETACHED});
        },
        stack_bytes);
    ASSERT_TRUE(started) << started.error().message;
    // A thread that never ran would block get() for good. The limited wait turns that into a
    // failure.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const auto [size, detached] = result.get();
    // The system may round a stack size up, so a larger one is accepted.
    EXPECT_GE(size, stack_bytes);
    EXPECT_TRUE(detached);
}

// An exception that leaves a thread's body would otherwise end the whole process through
// std::terminate, past every promise of its owner.
TEST(PlatformThread, AnExceptionLeavingTheBodyEndsOnlyThatThread) {
    std::promise<void> after;
    auto later = after.get_future();
    ASSERT_TRUE(brevix::platform::start_detached_thread(
        [] { throw std::runtime_error("unplanned"); }, 1024 * 1024));
    ASSERT_TRUE(brevix::platform::start_detached_thread(
        [promise = std::make_shared<std::promise<void>>(std::move(after))] {
            // Gives the first thread time to throw. If its exception could end the process, that
            // would happen before this promise is kept, and the test run would break off.
            std::this_thread::sleep_for(100ms);
            promise->set_value();
        },
        1024 * 1024));
    EXPECT_EQ(later.wait_for(10s), std::future_status::ready) << "the process is still here";
}

// The prefix is the program's, given once at start: a line carries exactly that one (or none),
// never one of this layer's own.
TEST(PlatformDiagnostics, LinesCarryThePrefixGivenAtStart) {
    const std::string given_line = brevix::platform::diagnostic_line("");
    const std::string given_prefix = given_line.substr(0, given_line.size() - 1);
    for (const std::string prefix : {"<other> ", ""}) {
        SCOPED_TRACE(prefix);
        brevix::platform::set_diagnostic_prefix(prefix);
        ::testing::internal::CaptureStderr();
        brevix::platform::write_diagnostic("the window \"main\" does not go to x");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  prefix + "the window \"main\" does not go to x\n");
    }
    brevix::platform::set_diagnostic_prefix(given_prefix);
    EXPECT_EQ(brevix::platform::diagnostic_line("m"), given_prefix + "m\n");
}

// A program's name may itself contain blanks and parentheses, so counting fields from the start
// would go wrong. In the second case the name runs up to the last parenthesis, after which T is
// the state and 8 the parent.
TEST(PlatformProcStat, FieldsAreCountedFromTheLastParenthesis) {
    struct Case {
        const char* text;
        std::optional<std::tuple<char, pid_t, std::uint64_t>> expected;
    };
    // Fields 7 to 21, then the start time (22) and some of what follows it.
    const std::string tail = " 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 987654 1 2 3\n";
    const std::string plain = "42 (sleep) S 7 42 42" + tail;
    const std::string tricky = "43 (a) (b c) ) T 8 43 43" + tail;
    // The first two entries point into the strings above, which therefore have to outlive the
    // table.
    const Case cases[] = {
        {plain.c_str(), std::tuple{'S', 7, 987654}},
        {tricky.c_str(), std::tuple{'T', 8, 987654}},
        {"44 (x) Z 9 44 44 0 0", std::nullopt},  // cut short before the start time
        {"45 no-name S 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto stat = brevix::platform::proc::parse_proc_stat(text);
        // Stops when only one side has a value, so both can be dereferenced below.
        ASSERT_EQ(stat.has_value(), expected.has_value()) << text;
        if (stat) {
            EXPECT_EQ(std::tuple(stat->state, stat->parent, stat->start_time), *expected) << text;
        }
    }
}

TEST(PlatformSpawn, FailureGivesTheSystemCodeAndText) {
    TempDir dir;
    write_file(dir.path() / "not-executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read);
    // The length is given because the bytes are no ordinary text. They match no known program
    // format, so the system refuses them even with execute permission, and the launch must not
    // fall back to a shell.
    write_file(dir.path() / "not-a-program", std::string("\x01\x02garbage\xFF", 10),
               fs::perms::owner_all);
    struct Case {
        const char* name;
        fs::path program;
        fs::path working_directory;
        int code;
    };
    // A missing program and a missing working directory give the same code. The last case uses a
    // program that exists, so its error can only come from the folder.
    const Case cases[] = {
        {"missing program", dir.path() / "missing", dir.path(), ENOENT},
        {"no execute permission", dir.path() / "not-executable", dir.path(), EACCES},
        {"not a program", dir.path() / "not-a-program", dir.path(), ENOEXEC},
        {"missing working directory", "/bin/true", dir.path() / "missing", ENOENT},
    };
    for (const auto& test : cases) {
        const auto child = brevix::platform::spawn_process(ProcessLaunch{
            .program = test.program, .arguments = {}, .working_directory = test.working_directory});
        // A program that cannot be started has to be reported by the spawn itself, not later as
        // the exit status of a child.
        ASSERT_FALSE(child) << test.name;
        EXPECT_EQ(child.error().code, test.code) << test.name;
        EXPECT_EQ(child.error().message, brevix::platform::os_error_text(test.code)) << test.name;
    }
}

TEST(PlatformSpawn, ChildGetsExactlyItsArgumentsDirectoryEnvironmentAndStandardStreams) {
    TempDir dir;
    const fs::path record_path = dir.path() / "record";
    const fs::path work = dir.path() / "work dir";
    fs::create_directory(work);
    const ScopedEnv record(std::string("BREVIX_DEMO_RECORD"), record_path.string());
    // Holds a tab, line breaks, bytes outside ASCII and a backslash, so a loss in handing over or
    // recording the environment shows.
    const ScopedEnv odd(std::string("BREVIX_TEST_ODD_VALUE"),
                        "tab\tnewline\ncr\r\xC3\xA9 back\\slash");
    // Held without close-on-exec, as a careless library would: it must still not reach the
    // child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would take the place of a closed standard stream, and the child would be right to
    // inherit it.
    ASSERT_GE(leaked, 3);

    // A blank, a tab, a line break and an empty argument would be split or lost if the launch went
    // through a command line instead of a list.
    const std::vector<std::string> arguments = {"first", "two words", "tab\tand\nline", ""};
    auto child = spawn_or_fail(
        ProcessLaunch{.program = demo_backend, .arguments = arguments, .working_directory = work});
    std::vector<std::string> expected_environment;
    // Captured while both variables are still set, so the expected list contains them. Contents
    // and order must match exactly.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        expected_environment.emplace_back(*entry);
    }
    ::close(leaked);

    // Four arguments are a wrong command line for the backend: it records its start, then
    // ends with status 2.
    EXPECT_EQ(exit_code(child), 2);

    const auto lines = read_record(record_path);
    // By convention a program's own path comes first, ahead of the arguments it was given.
    std::vector<std::string> expected_arguments = {demo_backend.string()};
    expected_arguments.insert(expected_arguments.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(values_of(lines, "arg"), expected_arguments);
    EXPECT_EQ(values_of(lines, "cwd"), std::vector<std::string>{work.string()});
    EXPECT_EQ(values_of(lines, "env"), expected_environment);

    std::vector<std::string> expected_descriptors;
    for (int fd = 0; fd < 3; ++fd) {
        // The test may itself run with a standard stream closed, so only those open here are
        // expected in the child. Anything above 2, such as the descriptor held open on purpose,
        // would make the lists differ.
        if (::fcntl(fd, F_GETFD) != -1) {
            expected_descriptors.push_back(std::to_string(fd));
        }
    }
    std::vector<std::string> descriptors;
    for (const auto& value : values_of(lines, "fd")) {
        // The recorded value begins with the descriptor's number, and what follows the first blank
        // is not compared.
        descriptors.push_back(value.substr(0, value.find(' ')));
    }
    EXPECT_EQ(descriptors, expected_descriptors);
}

// A child inherits the signal mask and ignored signals unless the launch resets them. A backend
// with a blocked or ignored signal might then not react to it.
TEST(PlatformSpawn, ChildStartsWithNoBlockedOrIgnoredSignal) {
    TempDir dir;
    const fs::path report = dir.path() / "signals";
    // What a shell's threads may well have: a blocked signal and an ignored one.
    sigset_t blocked{};
    sigset_t previous_mask{};
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // Applies to this thread only, so the child has to be started from it and before the old mask
    // is restored.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask), 0);
    struct sigaction ignore {};
    struct sigaction previous_action {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous_action), 0);

    // cp reports on itself: the copy of /proc/self/status is the child's own.
    auto child = spawn_or_fail(ProcessLaunch{.program = "/bin/cp",
                                             .arguments = {"/proc/self/status", report.string()},
                                             .working_directory = "/"});
    ::sigaction(SIGUSR2, &previous_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

    // Waiting first makes sure that the copy is complete before it is read.
    EXPECT_EQ(exit_code(child), 0);
    const std::string status = read_proc_file(report);
    // Finds a label at the start of a line and skips its length plus 3 for the line break, the
    // colon and the tab. A missing label gives all bits set, so it fails the checks instead of
    // looking like an empty mask.
    const auto bits_of = [&](const std::string& label) {
        const auto at = status.find("\n" + label + ":\t");
        return at == std::string::npos
                   ? ~0ULL
                   : std::stoull(status.substr(at + label.size() + 3), nullptr, 16);
    };
    const std::uint64_t blocked_bits = bits_of("SigBlk");
    const std::uint64_t ignored_bits = bits_of("SigIgn");
    EXPECT_EQ(blocked_bits, 0U);
    // glibc's posix_spawn leaves its two internal signals (32 and 33) ignored in every child;
    // glibc keeps them for itself and sets them up anew in a program that needs them.
    constexpr std::uint64_t libc_internal_signals = (1ULL << 31U) | (1ULL << 32U);
    // Signal n is bit n - 1 in the mask. The two excused bits lie far from SIGUSR2, so an
    // inherited ignore of that signal still shows.
    EXPECT_EQ(ignored_bits & ~libc_internal_signals, 0U);
}

TEST(PlatformProcess, WaitGivesTheExitStatusAgainAndAgain) {
    using brevix::platform::ExitStatus;
    const std::tuple<const char*, ExitStatus, const char*> cases[] = {
        {"exit 0", {ExitStatus::Kind::exited, 0}, "exited with status 0"},
        {"exit 3", {ExitStatus::Kind::exited, 3}, "exited with status 3"},
        {"kill -SEGV $$", {ExitStatus::Kind::signalled, SIGSEGV}, "ended by signal 11"},
    };
    for (const auto& [script, expected, description] : cases) {
        auto child = spawn_or_fail(ProcessLaunch{
            .program = "/bin/sh", .arguments = {"-c", script}, .working_directory = "/"});
        // The system reports the end of a child only once, so the second answer must come from
        // what the first wait kept.
        for (int again = 0; again < 2; ++again) {
            const auto status = child.wait_for(10s);
            ASSERT_TRUE(status && *status) << script;
            EXPECT_EQ(**status, expected) << script;
            EXPECT_EQ((*status)->describe(), description);
        }
    }
    auto running = spawn_or_fail(
        ProcessLaunch{.program = "/bin/sleep", .arguments = {"30"}, .working_directory = "/"});
    const TreeGuard guard(running);
    const auto start = Clock::now();
    const auto not_yet = running.wait_for(200ms);
    // Running out of time is no error: the wait succeeds but carries no status.
    EXPECT_TRUE(not_yet && !*not_yet) << "still running";
    EXPECT_GE(Clock::now() - start, 200ms);

    ChildProcess nothing;
    // An object without a child gives an error, which keeps it distinct from a child that is still
    // running.
    EXPECT_FALSE(nothing.wait_for(0ms));
}

TEST(PlatformProcess, DroppingARunningChildDoesNotWaitForIt) {
    auto child = std::make_unique<ChildProcess>(spawn_or_fail(
        ProcessLaunch{.program = "/bin/sleep", .arguments = {"30"}, .working_directory = "/"}));
    // Copied out first, as the object that knows the id is about to be destroyed.
    const auto pid = static_cast<pid_t>(child->id());
    ASSERT_GT(pid, 0);

    const auto before = Clock::now();
    child.reset();
    // The child sleeps for 30 seconds, so a destructor that waited for it would miss this limit by
    // far.
    EXPECT_LT(Clock::now() - before, 1s);

    // Dropping the object leaves the process running as well, so the test has to end it by hand.
    EXPECT_TRUE(is_alive(pid));
    ::kill(pid, SIGKILL);
}

TEST(PlatformProcessTree, EndsTheChildAndEveryDescendantButNothingElse) {
    TempDir dir;
    const fs::path record_path = dir.path() / "record";
    const ScopedEnv record(std::string("BREVIX_DEMO_RECORD"), record_path.string());
    const ScopedEnv spawn(std::string("BREVIX_DEMO_SPAWN"), "3");
    auto child = spawn_or_fail(ProcessLaunch{.program = demo_backend,
                                             .arguments = {std::to_string(free_port())},
                                             .working_directory = dir.path()});
    // Shares the parent but not the tree. It shows that ending the child's tree does not reach
    // everything the test has started.
    auto sibling = spawn_or_fail(
        ProcessLaunch{.program = "/bin/sleep", .arguments = {"30"}, .working_directory = "/"});
    const TreeGuard child_guard(child);
    const TreeGuard sibling_guard(sibling);

    std::vector<pid_t> descendants;
    ASSERT_TRUE(eventually(
        [&] {
            // The condition runs many times over a growing record, so the list has to start empty
            // or earlier ids would be counted twice.
            descendants.clear();
            for (const auto& value : values_of(read_record(record_path), "descendant")) {
                descendants.push_back(std::stoi(value));
            }
            return descendants.size() == 3;
        },
        10s));
    for (const pid_t pid : descendants) {
        // Without this check, a descendant that had died by itself would pass for one that was
        // ended.
        ASSERT_TRUE(is_alive(pid)) << pid;
    }

    EXPECT_TRUE(brevix::platform::end_process_tree(child, 5s));
    for (const pid_t pid : descendants) {
        EXPECT_FALSE(is_alive(pid)) << pid;
    }
    EXPECT_EQ(exit_code(child), 128 + SIGKILL);
    // Checked after the child's tree is gone and before the sibling's own is ended, as only then
    // does its survival mean anything.
    EXPECT_TRUE(is_alive(static_cast<pid_t>(sibling.id())));

    EXPECT_TRUE(brevix::platform::end_process_tree(sibling, 5s));
    EXPECT_EQ(exit_code(sibling), 128 + SIGKILL);
}

// Every live process whose environment carries `marker`.
std::vector<pid_t> live_processes_marked(const std::string& marker) {
    // The environment is inherited across forks and program starts, so the marker finds
    // descendants that have changed their parent or session, which following parents would miss.
    std::vector<pid_t> marked;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        // Unreadable environments come back empty, so processes of other users and those that have
        // just ended simply do not match.
        const std::string environment = read_proc_file(entry.path() / "environ");
        if (pid != ::getpid() && environment.find(marker) != std::string::npos && is_alive(pid)) {
            marked.push_back(pid);
        }
    }
    return marked;
}

// Listing the processes and killing them one by one would lose here, since new ones appear between
// the two steps. Three rounds give such a gap several chances to show.
TEST(PlatformProcessTree, LeavesNoSurvivorOfATreeThatKeepsForking) {
    // Shells at three levels, each starting a long sleep every few milliseconds.
    const std::string script =
        "spawn_forever() { while :; do sleep 600 & sleep 0.005; done; }; "
        "spawn_forever & (spawn_forever & spawn_forever) & spawn_forever";
    for (int round = 0; round < 3; ++round) {
        const std::string marker =
            "BREVIX_TREE_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(round);
        // The search needs the name and value together, as they stand in a process's environment,
        // while the variable takes only the part behind the equals sign.
        const ScopedEnv mark(std::string("BREVIX_TREE_MARK"), marker.substr(marker.find('=') + 1));
        auto child = spawn_or_fail(ProcessLaunch{
            .program = "/bin/sh", .arguments = {"-c", script}, .working_directory = "/"});
        const TreeGuard guard(child);
        // Waits until the tree is large and still growing, so that ending it coincides with new
        // forks.
        ASSERT_TRUE(eventually([&] { return live_processes_marked(marker).size() >= 20; }, 10s));

        EXPECT_TRUE(brevix::platform::end_process_tree(child, 5s));
        const auto survivors = live_processes_marked(marker);
        EXPECT_TRUE(survivors.empty())
            << "round " << round << ": " << survivors.size() << " survivors";
        EXPECT_EQ(exit_code(child), 128 + SIGKILL);
        // Survivors would go on forking; clear them out until none is left.
        (void)eventually(
            [&] {
                const auto left = live_processes_marked(marker);
                for (const pid_t pid : left) {
                    ::kill(pid, SIGKILL);
                }
                return left.empty();
            },
            10s);
    }
}

// Descendants that leave the tree (a daemon's double fork and setsid, a chain that forks and
// exits, a storm of them, one that keeps sending SIGCONT to the rest) are ended with it.
TEST(PlatformProcessTree, EndsDescendantsThatLeftTheTree) {
    struct Case {
        const char* name;
        std::string script;
        // The number of marked processes that must be running before the tree is ended. Ending it
        // earlier would test a tree that has not yet taken its shape.
        std::size_t marked_at_least;
    };
    // Ten subshells with 20 sleeps each make 200 sleeps. With the 10 subshells and the outer shell
    // that is 211, and the case with the SIGCONT sender needs one more, 212.
    const std::string storm =
        "for a in 1 2 3 4 5 6 7 8 9 10; do ("
        " for b in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do sleep 600 & done;"
        " wait) & done;";
    const Case cases[] = {
        {"double fork and setsid", "( setsid sh -c 'sleep 600 & sleep 600' & ); sleep 600", 4},
        {"fork-and-exit chain",
         "chain() { if [ $1 -gt 0 ]; then ( chain $(($1 - 1)) & ); else sleep 600; fi; };"
         " chain 30; sleep 600",
         3},
        {"storm of 200", storm + " wait", 211},
        {"chain of 150 generations",
         "deep() { if [ $1 -gt 0 ]; then deep $(($1 - 1)) & wait; else sleep 600; fi; }; deep 150",
         151},
        {"storm with an escaped SIGCONT sender",
         storm + " ( setsid sh -c 'while :; do kill -CONT -- -$0 $(cat /proc/$0/task/$0/children)"
                 " 2>/dev/null; done' $$ & ); wait",
         212},
    };
    for (const auto& c : cases) {
        // The position in the table, taken from the entry's address, gives each case its own
        // marker. The loop therefore has to use references, because a copy would have an unrelated
        // address.
        const std::string mark =
            std::to_string(::getpid()) + "-escape-" + std::to_string(&c - cases);
        const ScopedEnv marked(std::string("BREVIX_TREE_MARK"), mark);
        auto child = spawn_or_fail(ProcessLaunch{
            .program = "/bin/sh", .arguments = {"-c", c.script}, .working_directory = "/"});
        const TreeGuard guard(child);
        const std::string marker = "BREVIX_TREE_MARK=" + mark;
        ASSERT_TRUE(eventually(
            [&] { return live_processes_marked(marker).size() >= c.marked_at_least; }, 20s))
            << c.name << ": " << live_processes_marked(marker).size() << " started";

        const auto start = Clock::now();
        EXPECT_TRUE(brevix::platform::end_process_tree(child, 5s)) << c.name;
        // Only printed, so a slow machine does not fail the test while a change in speed can still
        // be seen.
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const auto survivors = live_processes_marked(marker);
        EXPECT_TRUE(survivors.empty()) << c.name << ": " << survivors.size() << " survivors";
        EXPECT_EQ(exit_code(child), 128 + SIGKILL) << c.name;
        std::cout << c.name << ": ended in " << took.count() << " ms\n";
    }
}

// Whoever answers on a port counts as the child's only when the listening socket is held by
// the child or a process it started.
TEST(PlatformProcessTree, TellsTheChildsOwnListenerFromAnotherProgramsOne) {
    TempDir dir;
    const fs::path record_path = dir.path() / "record";
    const ScopedEnv record(std::string("BREVIX_DEMO_RECORD"), record_path.string());
    const ScopedEnv spawn(std::string("BREVIX_DEMO_SPAWN"), "1");
    const std::uint16_t port = free_port();
    auto child = spawn_or_fail(ProcessLaunch{
        .program = demo_backend, .arguments = {std::to_string(port)}, .working_directory = "/"});
    const TreeGuard guard(child);
    // Asking about the owner before the backend listens would give a wrong "no", so its own record
    // of listening is awaited first.
    ASSERT_TRUE(
        eventually([&] { return !values_of(read_record(record_path), "listening").empty(); }, 10s));

    // The fallback is the opposite of the expected answer here and in the checks below, so an
    // ownership query that fails cannot pass as a correct result.
    EXPECT_EQ(brevix::platform::owns_loopback_listener(child, port).value_or(false), true);

    // The test's own listener, on another port: not the child's.
    auto foreign = brevix::platform::listen_loopback(0, 1);
    ASSERT_TRUE(foreign);
    const std::uint16_t foreign_port = foreign->local_port().value_or(0);
    EXPECT_EQ(brevix::platform::owns_loopback_listener(child, foreign_port).value_or(true), false);
    // Putting an error in place of the socket destroys and so closes it, which leaves the port
    // without any listener.
    foreign = std::unexpected(brevix::Error{});
    EXPECT_EQ(brevix::platform::owns_loopback_listener(child, foreign_port).value_or(true), false)
        << "nothing listens";
}

// ---------------------------------------------------------------------------------------

struct ConnectedPair {
    brevix::platform::TcpSocket client;
    brevix::platform::TcpSocket server;
};

ConnectedPair connected_pair() {
    // The listener closes when this function returns. The accepted connection does not depend on
    // it and stays open.
    auto listener = brevix::platform::listen_loopback(0, 4);
    EXPECT_TRUE(listener);
    auto client = brevix::platform::connect_loopback(listener->local_port().value_or(0), 2s);
    EXPECT_TRUE(client) << client.error().message;
    // The socket object takes over the accepted descriptor and closes it later. The flag keeps it
    // out of child processes.
    brevix::platform::TcpSocket server(
        ::accept4(static_cast<int>(listener->native()), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(server.native(), 0);
    return ConnectedPair{std::move(*client), std::move(server)};
}

bool closes_on_exec(const brevix::platform::TcpSocket& socket) {
    return (::fcntl(static_cast<int>(socket.native()), F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(PlatformSocket, ListensConnectsAndCarriesEveryByte) {
    auto listener = brevix::platform::listen_loopback(0, 4);
    ASSERT_TRUE(listener) << listener.error().message;
    const auto port = listener->local_port();
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_NE(*port, 0);
    EXPECT_TRUE(closes_on_exec(*listener));

    auto client = brevix::platform::connect_loopback(*port, 2s);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_TRUE(closes_on_exec(*client));
    // The client's own port must differ from the listener's. If it cannot be read, the fallback
    // makes both equal and the check fails.
    EXPECT_NE(client->local_port().value_or(*port), *port);
    brevix::platform::TcpSocket server(
        ::accept4(static_cast<int>(listener->native()), nullptr, nullptr, SOCK_CLOEXEC));

    // Far more than the socket buffers hold, so the sender sees partial sends.
    std::string payload(8 * 1024 * 1024, '\0');
    for (std::size_t index = 0; index < payload.size(); ++index) {
        // The pattern repeats every 251 bytes, which does not divide the chunk size, so a lost or
        // swapped chunk changes the content and not only the length.
        payload[index] = static_cast<char>(index * 7 % 251);
    }
    // Sending needs its own thread: once the buffers are full it blocks until the other side
    // reads, which happens only in the loop below.
    auto sending = std::async(std::launch::async, [&] {
        auto sent = client->send_all(std::as_bytes(std::span(payload)));
        client = brevix::platform::TcpSocket{};  // orderly close once everything is out
        return sent.has_value();
    });
    std::string received;
    std::array<std::byte, 65536> chunk{};
    for (;;) {
        const auto count = server.receive(chunk);
        ASSERT_TRUE(count) << count.error().message;
        // Zero bytes means the sender has closed its side, so the loop ends only after the
        // assignment in the sending thread.
        if (*count == 0) {
            break;
        }
        received.append(reinterpret_cast<const char*>(chunk.data()), *count);
    }
    EXPECT_TRUE(sending.get());
    // Compared as a plain truth value, so a failure prints the two sizes instead of 8 MiB of
    // content.
    EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size() << " bytes";
}

TEST(PlatformSocket, ReceiveGivesUpAfterTheTimeout) {
    auto pair = connected_pair();
    std::array<std::byte, 16> buffer{};
    // The lower bound is below the time-out to allow for coarse timers. With a time-out of zero
    // the call must return at once, although a system may take zero to mean no limit.
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> cases[] = {
        {150ms, 100ms}, {0ms, 0ms},  // not "wait forever"
    };
    for (const auto& [timeout, at_least] : cases) {
        ASSERT_TRUE(pair.client.set_receive_timeout(timeout));
        const auto before = Clock::now();
        const auto received = pair.client.receive(buffer);
        const auto waited = Clock::now() - before;
        ASSERT_FALSE(received);
        EXPECT_TRUE(received.error().code == EAGAIN || received.error().code == EWOULDBLOCK);
        EXPECT_GE(waited, at_least);
        EXPECT_LT(waited, 2s);
    }
}

// Each poll waits what is left of the nearer of the time-out and the caller's deadline,
// rounded up so that it never wakes just short of it, and a minute at most so that the
// count fits the system's int.
TEST(PlatformSocket, ReceiveWaitsWhatIsLeftOfTheNearerLimit) {
    using brevix::platform::poll_wait_ms;
    using brevix::platform::receive_deadline;
    // One fixed moment is passed to both functions, so the results are exact and the test does not
    // really wait.
    const auto now = Clock::now();
    const auto never = Clock::time_point::max();
    // The longest time-out has to stay "never". Simply adding it to the current time would
    // overflow and could give a moment in the past.
    EXPECT_EQ(receive_deadline(std::chrono::milliseconds::max(), never, now), never);
    EXPECT_EQ(receive_deadline(std::chrono::milliseconds::max(), now + 5s, now), now + 5s);
    EXPECT_EQ(receive_deadline(100ms, now + 5s, now), now + 100ms);
    EXPECT_EQ(receive_deadline(5s, now + 100ms, now), now + 100ms);

    // 1500 microseconds become 2 ms, since 1 ms would wake too early and poll again. Ten minutes
    // are cut to 60000 ms, after which the caller polls again. A limit already reached gives no
    // wait at all, unlike 0 or -1.
    const std::pair<Clock::time_point, std::optional<int>> waits[] = {
        {never, -1},  // as long as it takes
        {now + 250ms, 250},
        {now + 1500us, 2},  // rounded up
        {now + 1us, 1},
        {now + 10min, 60'000},  // capped
        {now, std::nullopt},    // expired
        {now - 1s, std::nullopt},
    };
    for (const auto& [deadline, expected] : waits) {
        EXPECT_EQ(poll_wait_ms(deadline, now), expected)
            << std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    }
}

TEST(PlatformSocket, SendToAClosedPeerFailsWithoutASignal) {
    auto pair = connected_pair();
    // Assigning an empty socket closes the server's end.
    pair.server = brevix::platform::TcpSocket{};
    const std::string data(64 * 1024, 'x');
    // The first send may still be taken before the reset arrives; the process survives
    // either way, since no SIGPIPE is raised.
    bool failed = false;
    // How soon the reset arrives is up to the system, so the send is repeated until it fails, 50
    // times at most.
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
        failed = !pair.client.send_all(std::as_bytes(std::span(data)));
    }
    EXPECT_TRUE(failed);
}

TEST(PlatformSocket, ConnectionFailuresAreReported) {
    std::uint16_t closed_port = 0;
    {
        auto listener = brevix::platform::listen_loopback(0, 1);
        ASSERT_TRUE(listener);
        // The listener closes at the end of this block. The connect below then meets a port on
        // which nothing listens and is refused at once.
        closed_port = listener->local_port().value_or(0);
    }
    const auto refused = brevix::platform::connect_loopback(closed_port, 2s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ECONNREFUSED);
    EXPECT_TRUE(refused.error().message.ends_with("(os error 111)")) << refused.error().message;

    auto taken = brevix::platform::listen_loopback(0, 1);
    ASSERT_TRUE(taken);
    const auto taken_port = taken->local_port().value_or(0);
    // The first listener is still open here, so the system must refuse the same port.
    const auto second = brevix::platform::listen_loopback(taken_port, 1);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EADDRINUSE);
    // The bare system text does not say which port was taken, so the message has to name the
    // address as well.
    EXPECT_NE(second.error().message.find("127.0.0.1:" + std::to_string(taken_port)),
              std::string::npos)
        << second.error().message;
}

TEST(PlatformSocket, ConnectGivesUpAfterTheTimeout) {
    // A listener that accepts nothing and has a full queue drops further handshakes, so a
    // connect to it hangs until its time-out.
    auto listener = brevix::platform::listen_loopback(0, 0);
    ASSERT_TRUE(listener);
    const auto port = listener->local_port().value_or(0);
    // Keeps the successful connections open, so they go on filling the queue that has to be full
    // for a later attempt to hang.
    std::vector<brevix::platform::TcpSocket> queued;
    // How many connections fit into a queue of length zero is up to the system, so attempts go on
    // until one times out.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto before = Clock::now();
        auto connection = brevix::platform::connect_loopback(port, 200ms);
        const auto waited = Clock::now() - before;
        if (!connection) {
            EXPECT_EQ(connection.error().code, ETIMEDOUT) << connection.error().message;
            // Slightly less than the 200 ms asked for, to allow for rounding in the clocks.
            EXPECT_GE(waited, 190ms);
            EXPECT_LT(waited, 2s);
            // A single time-out proves the point, so the test ends here. Reaching the end of the
            // loop is the failure.
            return;
        }
        queued.push_back(std::move(*connection));
    }
    FAIL() << "every connect succeeded although nothing was accepted";
}

// What a parent left open without close-on-exec stays the shell's but reaches no child, by
// either way of marking it; the standard three keep their flags.
TEST(PlatformDescriptors, InheritedOnesAboveTheStandardThreeBecomeCloseOnExec) {
    const std::pair<const char*, void (*)()> ways[] = {
        {"in one call", [] { brevix::platform::keep_inherited_descriptors_from_children(); }},
        {"one by one", [] { brevix::platform::mark_each_descriptor_close_on_exec(); }},
    };
    for (const auto& [name, mark] : ways) {
        SCOPED_TRACE(name);
        const int low = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a careless parent
        ASSERT_GE(low, 3);
        const int high = ::fcntl(low, F_DUPFD, 900);
        ASSERT_GE(high, 900);
        std::array<int, 3> standard_flags{};
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            standard_flags[static_cast<std::size_t>(descriptor)] = ::fcntl(descriptor, F_GETFD);
        }
        mark();
        EXPECT_EQ(::fcntl(low, F_GETFD), FD_CLOEXEC);
        EXPECT_EQ(::fcntl(high, F_GETFD), FD_CLOEXEC);
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            EXPECT_EQ(::fcntl(descriptor, F_GETFD),
                      standard_flags[static_cast<std::size_t>(descriptor)]);
        }
        ::close(high);
        ::close(low);
    }
}

}  // namespace
