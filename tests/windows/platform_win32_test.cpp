// The Windows platform layer against the real system (Wine here): starting processes, ending
// their trees, loopback sockets, file metadata, error texts and the UTF-16 boundary.

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
// After windows.h, which it needs.
#include <iphlpapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/executable_path.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/wide_text.hpp"
#include "product/supervisor/readiness.hpp"
#include "windows_test_support.hpp"

namespace brevix::platform {
namespace {

using namespace std::chrono_literals;
using test::fixture_program;
using test::read_lines;
using test::TempFolder;

// Each argument list goes through our quoting and back through the system's own parser.
TEST(WindowsCommandLine, SystemParserGivesEveryArgumentBack) {
    // The list holds the arguments that are hard to quote. An empty one must still appear, as a
    // pair of quotes. Backslashes count as escapes just before a quote, so "trailing space \",
    // which needs quotes for its spaces, must have its last backslash doubled or it would swallow
    // the closing quote.
    const std::vector<std::vector<std::wstring>> cases{
        {L"8080"},
        {L""},
        {L"two words", L"tab\there"},
        {L"quote\"inside", L"\"", L"\"\""},
        {L"trailing\\", L"trailing space \\", L"back\\\\slashes\\\\\""},
        {L"C:\\Program Files\\x\\", L"a\\\"b", L"\\\\server\\share"},
        {L"非 ASCII 名字", L"é"},
    };
    for (const auto& arguments : cases) {
        const std::wstring line =
            windows_command_line(std::wstring_view(L"C:\\a folder\\prog.exe"), arguments);
        int count = 0;
        LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        // Entry 0 is the program path, which the system parses by simpler rules than the rest, so
        // it is compared separately. The strings live in the one block that LocalFree releases, so
        // they are copied first.
        std::vector<std::wstring> back(parsed + 1, parsed + count);
        EXPECT_EQ(std::wstring(parsed[0]), L"C:\\a folder\\prog.exe");
        ::LocalFree(parsed);
        EXPECT_EQ(back, arguments) << from_wide(line);
    }
}

TEST(WindowsWideText, RoundTripsAndKeepsLoneSurrogates) {
    // The emoji lies outside the 16-bit range: it is two UTF-16 units that must be joined into one
    // four-byte UTF-8 sequence, not converted one by one.
    EXPECT_EQ(from_wide(to_wide("Brevix 啟動 😀")), "Brevix 啟動 😀");
    // A lone high surrogate survives as its three-byte form instead of vanishing.
    EXPECT_EQ(from_wide(std::wstring{L'a', wchar_t(0xD800), L'b'}),
              "a\xED\xA0\x80"
              "b");
    // A low surrogate with no partner takes the same three-byte form: 0xDC00 splits into the bits
    // 1101, 110000 and 000000, which gives ED, B0 and 80.
    EXPECT_EQ(from_wide(std::wstring{wchar_t(0xDC00)}), "\xED\xB0\x80");
    // Ill-formed UTF-8 reaches the system as U+FFFD.
    EXPECT_EQ(to_wide("a\xFF"), (std::wstring{L'a', wchar_t(0xFFFD)}));
}

TEST(WindowsErrorText, SystemTextWithCode) {
    const std::string missing = os_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(missing.ends_with(" (os error 2)")) << missing;
    // The suffix alone would pass the check above, so the length shows that some text of the
    // system stands before it. The wording is left open, since it varies with the system and its
    // language.
    EXPECT_GT(missing.size(), std::string(" (os error 2)").size()) << missing;
    // System messages usually end in a line break, which would split the text from its code in a
    // log.
    EXPECT_EQ(missing.find_first_of("\r\n"), std::string::npos) << missing;
    // Winsock codes go through the same function as Win32 ones. Only the suffix is checked here.
    const std::string refused = os_error_text(WSAECONNREFUSED);
    EXPECT_TRUE(refused.ends_with(" (os error 10061)")) << refused;
}

TEST(WindowsFile, RegularFilesOnly) {
    TempFolder folder;
    const auto file = folder.path() / L"velmar-backend.exe";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is looked at.
    std::ofstream(file) << "x";
    EXPECT_TRUE(platform::is_regular_file(file));
    EXPECT_FALSE(platform::is_regular_file(folder.path()));
    EXPECT_FALSE(platform::is_regular_file(folder.path() / L"missing.exe"));
    // A name with a lone surrogate is a valid Windows file name.
    const auto odd = folder.path() / std::wstring{L'x', wchar_t(0xD800), L'.', L'e', L'x', L'e'};
    HANDLE created = ::CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file system may refuse such a name. The check is then passed over, since there is no file
    // to look at.
    if (created != INVALID_HANDLE_VALUE) {
        ::CloseHandle(created);
        EXPECT_TRUE(platform::is_regular_file(odd));
    }
}

TEST(WindowsExecutablePath, NamesThisProgram) {
    const auto path = current_executable_path();
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_TRUE(path->is_absolute());
    // This ties the test to the file name of the test program: renaming the build target means
    // changing it here too.
    EXPECT_EQ(path->filename(), L"windows_tests.exe");
}

TEST(WindowsProcess, StartsWithArgumentsEnvironmentFolderAndOnlyStandardHandles) {
    TempFolder folder;
    const auto report = folder.path() / L"report.txt";
    const auto working = folder.path() / L"work folder 名";
    std::filesystem::create_directory(working);
    // An inheritable handle of the shell that must not reach the child.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // An inherited handle has the same value in the child, so the number passed as an argument
    // below lets the probe look for exactly this event. The event stays open until the child has
    // ended; closed earlier, it could not show whether it had leaked.
    HANDLE secret = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(secret, nullptr);
    // A child gets its copy of the environment when it is created, so the variable is set before
    // the spawn and can be removed straight after it.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"BREVIX_PROBE_VALUE", L"värde 值"));

    auto child = spawn_process(ProcessLaunch{
        .program = fixture_program(L"spawn_probe.exe"),
        .arguments = {"report", from_wide(report.native()),
                      std::to_string(reinterpret_cast<std::uintptr_t>(secret)), "two words",
                      "quote\"in", "tail\\", "", "非 ASCII"},
        .working_directory = working,
    });
    ::SetEnvironmentVariableW(L"BREVIX_PROBE_VALUE", nullptr);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_NE(child->id(), 0u);
    const auto status = child->wait_for(30s);
    ::CloseHandle(secret);
    // The result has two layers: an error if the wait itself failed, and inside it an empty value
    // if the process was still running when the time ran out. Both are ruled out before the status
    // is read.
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ(**status, (ExitStatus{ExitStatus::Kind::exited, 7}));
    EXPECT_EQ(*child->wait_for(0ms), *status);  // a second look gives the same status

    const auto lines = read_lines(report);
    std::vector<std::string> arguments;
    std::map<std::string, std::string> values;
    for (const auto& line : lines) {
        // Each line is a name, a tab and a value. The split is at the first tab, and an empty
        // argument leaves a line that ends in the tab, for which the text after it is validly
        // empty.
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        if (line.substr(0, tab) == "arg") {
            arguments.push_back(line.substr(tab + 1));
        } else {
            values[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    // Eight arguments were passed and nine are reported, so one entry comes before them and each
    // index is one higher than in the launch: "two words" is at 3 there and at 4 here.
    ASSERT_EQ(arguments.size(), 9u);
    EXPECT_EQ(arguments[4], "two words");
    EXPECT_EQ(arguments[5], "quote\"in");
    EXPECT_EQ(arguments[6], "tail\\");
    EXPECT_EQ(arguments[7], "");
    EXPECT_EQ(arguments[8], "非 ASCII");
    EXPECT_EQ(values["cwd"], from_wide(working.native()));
    EXPECT_EQ(values["env"], "värde 值");
    EXPECT_EQ(values["handle"], "no");
}

TEST(WindowsProcess, MissingProgramFailsWithSystemText) {
    TempFolder folder;
    auto child = spawn_process(ProcessLaunch{.program = folder.path() / L"absent.exe",
                                             .arguments = {"1"},
                                             .working_directory = folder.path()});
    ASSERT_FALSE(child);
    // The failure comes back from the spawn itself, with the plain Win32 code, and not later as an
    // exit status.
    EXPECT_EQ(child.error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(child.error().message.ends_with(" (os error 2)")) << child.error().message;
}

bool has_ended(DWORD id) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    // An id that can no longer be opened counts as ended: the system forgets a process once it has
    // exited and its last handle is closed.
    if (process == nullptr) {
        return true;
    }
    // Termination completes a little after it is asked for, so a process still on its way out gets
    // up to five seconds.
    const bool ended = ::WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

// A program that the system's loader refuses (a DLL it imports is missing) ends with a
// status code, shown in hex with the system's text as far as the system has one.
TEST(WindowsProcess, StatusCodeExitsShowInHex) {
    TempFolder folder;
    const auto program = folder.path() / L"needs_absent_library.exe";
    std::filesystem::copy_file(fixture_program(L"needs_absent_library.exe"), program);
    auto child = spawn_process(
        ProcessLaunch{.program = program, .arguments = {}, .working_directory = folder.path()});
    // The spawn succeeds even so: imports are resolved inside the new process, after it has been
    // created, so the missing DLL shows only in the exit status.
    ASSERT_TRUE(child) << child.error().message;
    const auto ended = child->wait_for(30s);
    ASSERT_TRUE(ended && *ended);
    // The cast compares the 32 bits whatever the sign of the stored code: 0xC0000135 is 3221225781
    // unsigned, but -1073741515 as a signed 32-bit number.
    EXPECT_EQ(static_cast<DWORD>((*ended)->code), STATUS_DLL_NOT_FOUND);
    const std::string described = (*ended)->describe();
    EXPECT_TRUE(described.starts_with("exited with status 0xC0000135")) << described;
    EXPECT_EQ(described.find('\n'), std::string::npos) << described;
    // A small code stays decimal, so an ordinary exit does not read like a system status.
    EXPECT_EQ((ExitStatus{ExitStatus::Kind::exited, 3}.describe()), "exited with status 3");
}

// The stop runs the system folder's taskkill with the exact arguments, then ends what
// taskkill's walk misses: a descendant whose parent has already exited.
TEST(WindowsProcess, EndingTheTreeRunsTaskkillAndEndsEscapedDescendants) {
    TempFolder folder;
    const auto report = folder.path() / L"tree.txt";
    const auto log = folder.path() / L"taskkill.log";
    ::SetEnvironmentVariableW(L"BREVIX_TASKKILL_LOG", log.c_str());
    auto child = spawn_process(ProcessLaunch{.program = fixture_program(L"spawn_probe.exe"),
                                             .arguments = {"tree", from_wide(report.native())},
                                             .working_directory = folder.path()});
    ASSERT_TRUE(child) << child.error().message;
    std::vector<std::string> lines;
    // The report is read afresh up to 200 times, 50 ms apart, so about ten seconds at most. Only
    // "ready" as the last line means that the ids before it are all written; stopping sooner could
    // miss a process.
    for (int attempt = 0; attempt < 200; ++attempt) {
        lines = read_lines(report);
        if (!lines.empty() && lines.back() == "ready") {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "ready");
    std::vector<DWORD> tree;
    for (const auto& line : lines) {
        if (line.starts_with("pid\t")) {
            tree.push_back(static_cast<DWORD>(std::stoul(line.substr(4))));
        }
    }
    ASSERT_EQ(tree.size(), 3u);

    EXPECT_TRUE(end_process_tree(*child, 15s));
    ::SetEnvironmentVariableW(L"BREVIX_TASKKILL_LOG", nullptr);
    for (const DWORD id : tree) {
        EXPECT_TRUE(has_ended(id)) << "process " << id << " still runs";
    }
    // A zero wait only looks: the child's exit must already be visible through its record once the
    // tree has been ended.
    const auto status = child->wait_for(0ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->has_value());

    const auto logged = read_lines(log);
    // By now the processes have been checked. Without a log only the comparison of the command
    // line is given up.
    if (logged.empty()) {
        GTEST_SKIP() << "taskkill.exe in the system folder is not the logging stand-in";
    }
    wchar_t system_folder[MAX_PATH]{};
    ::GetSystemDirectoryW(system_folder, MAX_PATH);
    // Exactly one call: a second would mean that the stop ran twice for one child.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "\"" + from_wide(system_folder) + "\\taskkill.exe\" /PID " +
                             std::to_string(child->id()) + " /T /F");
}

// Dropping the record ends the whole tree: no backend process outlives its owner.
TEST(WindowsProcess, DroppingTheRecordEndsTheTree) {
    TempFolder folder;
    const auto report = folder.path() / L"tree.txt";
    // The ids are declared outside the inner block because they must outlive the child's record,
    // whose destruction at the end of that block is what is being tested.
    std::vector<DWORD> tree;
    {
        auto child = spawn_process(ProcessLaunch{.program = fixture_program(L"spawn_probe.exe"),
                                                 .arguments = {"tree", from_wide(report.native())},
                                                 .working_directory = folder.path()});
        ASSERT_TRUE(child) << child.error().message;
        for (int attempt = 0; attempt < 200; ++attempt) {
            const auto lines = read_lines(report);
            if (!lines.empty() && lines.back() == "ready") {
                for (const auto& line : lines) {
                    if (line.starts_with("pid\t")) {
                        tree.push_back(static_cast<DWORD>(std::stoul(line.substr(4))));
                    }
                }
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
    // If the probe never reported "ready" the list is still empty, and the test stops here instead
    // of passing with nothing to check.
    ASSERT_EQ(tree.size(), 3u);
    for (const DWORD id : tree) {
        EXPECT_TRUE(has_ended(id)) << "process " << id << " still runs";
    }
}

// Once the exit has ended the children, nothing more starts: a child made after that would
// outlive the program, suspended outside every job. Run in a process of its own, since it
// closes the program's containment for good.
TEST(WindowsProcessDeathTest, NothingStartsOnceTheExitHasEndedTheChildren) {
    // The verdict travels in the exit code: 0 only if the spawn failed with the expected error, 1
    // if it succeeded or failed otherwise. _Exit leaves at once, with no destructors or exit
    // handlers to change the outcome.
    EXPECT_EXIT(
        {
            (void)end_contained_processes(1s);
            const auto child =
                spawn_process(ProcessLaunch{.program = fixture_program(L"spawn_probe.exe"),
                                            .arguments = {},
                                            .working_directory = {}});
            std::_Exit(!child && child.error().code == ERROR_PROCESS_ABORTED ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Whether the system names the owner of this program's listener on `port`, as Windows does;
// Wine names none.
bool system_names_listener_owners(std::uint16_t port) {
    std::vector<std::byte> buffer(1 << 16);
    auto size = static_cast<DWORD>(buffer.size());
    // The buffer holds 65536 bytes. Any error, including a table too large for it, counts as a
    // system that names no owners.
    if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                              0) != NO_ERROR) {
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    return std::any_of(table->table, table->table + table->dwNumEntries, [&](const auto& row) {
        // The port is stored in network byte order in the low 16 bits: 8080, or 0x1F90, reads as
        // 0x901F until ntohs swaps the bytes.
        return ::ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
               row.dwOwningPid == ::GetCurrentProcessId();
    });
}

// A listener of this test program is not the child's; nothing at all listening is not either.
// Where the system does not name owners, a listener counts as the child's.
TEST(WindowsProcess, LoopbackListenerOwnership) {
    TempFolder folder;
    auto child = spawn_process(ProcessLaunch{.program = fixture_program(L"spawn_probe.exe"),
                                             .arguments = {"sleep"},
                                             .working_directory = folder.path()});
    ASSERT_TRUE(child) << child.error().message;
    // Port 0 lets the system pick a free one, so the test cannot collide with a port in use; the
    // number is read back below.
    auto listener = listen_loopback(0, 1);
    ASSERT_TRUE(listener);
    const auto port = *listener->local_port();
    const auto foreign = owns_loopback_listener(*child, port);
    ASSERT_TRUE(foreign) << foreign.error().message;
    // The expected answer is reversed on purpose: where owners are named, this program is seen to
    // own the listener and the answer is false; where they are not, it is true.
    EXPECT_EQ(*foreign, !system_names_listener_owners(port));
    // Assigning an empty socket closes the listener, so the same port now has nobody behind it
    // while the child still runs.
    listener = TcpSocket();
    const auto nobody = owns_loopback_listener(*child, port);
    ASSERT_TRUE(nobody) << nobody.error().message;
    EXPECT_FALSE(*nobody);
    EXPECT_TRUE(end_process_tree(*child, 10s));
}

TEST(WindowsSocket, LoopbackListenConnectSendReceiveAndTimeout) {
    auto listener = listen_loopback(0, 4);
    ASSERT_TRUE(listener) << listener.error().message;
    const auto port = listener->local_port();
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_NE(*port, 0);
    // Not inheritable: a child must not keep the port open.
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(listener->native()), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    auto connection = connect_loopback(*port, 2s);
    ASSERT_TRUE(connection) << connection.error().message;
    // One thread is enough: the system completes the connection into the listener's queue, so the
    // connect above returns before anything accepts it.
    const SOCKET accepted = ::accept(static_cast<SOCKET>(listener->native()), nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    const std::string hello = "hello";
    ASSERT_TRUE(connection->send_all(std::as_bytes(std::span(hello))));
    char received[16]{};
    EXPECT_EQ(::recv(accepted, received, sizeof received, 0), 5);

    ASSERT_TRUE(connection->set_receive_timeout(200ms));
    std::array<std::byte, 8> buffer{};
    const auto start = std::chrono::steady_clock::now();
    const auto timed_out = connection->receive(buffer);
    EXPECT_FALSE(timed_out);
    // The limit is 200 ms, but the check allows 50 ms less, as timers may fire slightly early. It
    // still tells a real wait from an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    ::closesocket(accepted);
    // The peer has read everything it was sent, so its close is an orderly end and gives zero
    // bytes, not an error. It also shows that the earlier timeout left the connection usable.
    const auto closed = connection->receive(buffer);
    ASSERT_TRUE(closed) << closed.error().message;
    EXPECT_EQ(*closed, 0u);
}

TEST(WindowsSocket, RefusedConnectionFailsQuickly) {
    std::uint16_t port = 0;
    {
        auto listener = listen_loopback(0, 1);
        ASSERT_TRUE(listener);
        // The number is kept while the listener closes at the end of the block, which leaves a
        // port that was free a moment ago and has no listener.
        port = *listener->local_port();
    }
    const auto connection = connect_loopback(port, 3s);
    ASSERT_FALSE(connection);
    // Refused, not timed out: the connect's failure is seen when it happens.
    EXPECT_EQ(connection.error().code, WSAECONNREFUSED) << connection.error().message;
    EXPECT_NE(connection.error().message.find("127.0.0.1:" + std::to_string(port)),
              std::string::npos);
}

using brevix::BackendWatch;
using brevix::Readiness;

// The readiness probe, unchanged from Linux, against a Winsock server that answers 503 first
// and then 200.
TEST(WindowsReadiness, ProbeSeesTheServerBecomeReady) {
    auto listener = listen_loopback(0, 8);
    ASSERT_TRUE(listener);
    const auto port = *listener->local_port();
    std::thread server([&] {
        // The thread answers exactly two connections and then ends, so the probe must connect
        // again after the 503 to see the 200.
        for (int answer = 0; answer < 2; ++answer) {
            const SOCKET client =
                ::accept(static_cast<SOCKET>(listener->native()), nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;
            }
            char request[512]{};
            ::recv(client, request, sizeof request, 0);
            // Neither response gives a length: under HTTP/1.0 closing the connection marks the end
            // of the body.
            const std::string response = answer == 0 ? "HTTP/1.0 503 Service Unavailable\r\n\r\n"
                                                     : "HTTP/1.0 200 OK\r\n\r\nok";
            ::send(client, response.data(), static_cast<int>(response.size()), 0);
            ::closesocket(client);
        }
    });
    // This stands for a backend that never exits and always owns its port, so only the HTTP
    // answers decide the outcome. The exit wait sleeps for its full time, as a real wait on a
    // living process would.
    const BackendWatch in_process{
        .wait_for_exit = [](std::chrono::milliseconds wait) -> std::optional<ExitStatus> {
            std::this_thread::sleep_for(wait);
            return std::nullopt;
        },
        .owns_listener = [] { return true; },
        .watch_lost = {},
    };
    // An EXPECT, not an ASSERT: a failed ASSERT would return before the join, and destroying a
    // thread that is still joinable terminates the program. The join also keeps the listener,
    // captured by reference, alive for as long as the thread uses it.
    EXPECT_EQ(brevix::wait_until_ready(port, in_process, 30s).outcome, Readiness::Outcome::ready);
    server.join();
}

}  // namespace
}  // namespace brevix::platform
