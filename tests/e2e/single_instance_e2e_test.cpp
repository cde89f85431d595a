// One instance per user and data folder, seen from outside: the real shell and the demo
// backend (which records every start), started again and again on one display.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/child_process.hpp"
#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"

namespace brevix::e2e {
namespace {

// Large enough for two main windows and their frames.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr const char* handed_over_line = "[brevix] Brevix 已在執行，已將它的視窗移到最前面。\n";
constexpr const char* silent_instance_line =
    "[brevix] Brevix 已在執行，但沒有回應。請稍後再開一次。\n";
// Bounds a start that should hand over at once. The stuck-instance test allows 30 s instead,
// because a start that gets no answer is expected to take at least 9.5 s.
constexpr auto hand_over_timeout = 15s;
constexpr auto window_timeout = 30s;

// One user's session: the data home that names the instance and the runtime folder in which
// the instance's lock and socket live.
class UserSession {
public:
    // Builds fresh options from the same two folders on each call, so all shells started from one
    // session compete for the same instance. Declare the session before its shells: locals are
    // destroyed in reverse order, so the folders then outlive the processes that use them.
    [[nodiscard]] RunOptions options() const {
        RunOptions options;
        options.data_home = data_home_.path();
        options.environment.emplace_back("XDG_RUNTIME_DIR", runtime_dir_.path().string());
        return options;
    }
    [[nodiscard]] const std::filesystem::path& runtime_dir() const { return runtime_dir_.path(); }

private:
    TempDir data_home_{"brevix-data-home"};
    TempDir runtime_dir_{"brevix-runtime"};
};

// Pass the shells that have already exited too. A start that launched a backend before handing
// over would otherwise go unnoticed.
std::size_t backend_starts(const std::vector<const ShellProcess*>& shells) {
    std::size_t starts = 0;
    for (const ShellProcess* shell : shells) {
        starts += shell->backend_runs().size();
    }
    return starts;
}

// A client of the instance's socket, as any process of the user could open one.
class ChannelClient {
public:
    // Finds the socket by its extension, so the test need not know how its name is formed. If
    // several match, the last one visited is used, so the folder should hold a single instance's
    // socket. With none, the client stays unconnected and the test has to check connected().
    explicit ChannelClient(const std::filesystem::path& runtime_dir) {
        std::filesystem::path socket_file;
        for (const auto& entry : std::filesystem::directory_iterator(runtime_dir)) {
            if (entry.path().extension() == ".socket") {
                socket_file = entry.path();
            }
        }
        // Zeroed first, and at most one byte less than the array is copied below, so the path
        // always ends in a null byte.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_file.string();
        std::memcpy(address.sun_path, path.data(),
                    std::min(path.size(), sizeof address.sun_path - 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The empty check comes before the connect because, on Linux, an address whose path starts
        // with a null byte means an abstract socket, not a file.
        connected_ =
            !socket_file.empty() &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ChannelClient() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close the same number twice, perhaps
    // after it had been reused.
    ChannelClient(const ChannelClient&) = delete;
    ChannelClient& operator=(const ChannelClient&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    // Never blocks and never raises SIGPIPE: an instance that stops reading or closes early must
    // not hang or kill the test. The result is dropped because a partial send is expected for a
    // text larger than the socket buffer.
    void send_text(const std::string& text) const {
        (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Whether the instance closed its end within `timeout` (having read what it wanted).
    [[nodiscard]] bool closed_by_instance(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls in slices of 50 ms, so the deadline is overrun by about one slice at most.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) == 1) {
                std::array<char, 4096> buffer{};
                const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
                // Zero is an orderly close; a negative result covers a reset, which a peer can
                // cause by closing with our bytes still unread. Received data is discarded and the
                // loop goes on, so an answer alone does not count as closing.
                if (count <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SingleInstanceTest : public WindowTest {
protected:
    // Asks for both signs, as restored() does for their opposites. While the window manager is
    // half way between the states neither function holds, so callers poll instead of negating one
    // of them.
    [[nodiscard]] bool minimised(XWindowId window) {
        return !x11_.is_viewable(window) && x11_.has_net_wm_state(window, "_NET_WM_STATE_HIDDEN");
    }
    [[nodiscard]] bool restored(XWindowId window) {
        return x11_.is_viewable(window) && !x11_.has_net_wm_state(window, "_NET_WM_STATE_HIDDEN");
    }

    // Minimises the main window, starts the program again, and checks that the second start
    // handed over: status 0 with its line, no backend of its own, the window back.
    void expect_second_start_restores(ShellProcess& first, XWindowId main,
                                      const UserSession& session, RunOptions extra = {}) {
        // Minimising first gives the later check its meaning: a window that was visible all along
        // would prove nothing about the second start.
        x11_.request_minimise(main);
        ASSERT_TRUE(poll_until(window_timeout, [&] { return minimised(main); }))
            << "the window manager did not minimise the main window";
        // Only the environment of `extra` is taken over. Its other fields are ignored, so a caller
        // cannot move the second start away from the session by accident.
        RunOptions options = session.options();
        for (auto& variable : extra.environment) {
            options.environment.push_back(std::move(variable));
        }
        ShellProcess second(install_, display_, options);
        ASSERT_EQ(second.wait_for_exit(hand_over_timeout), exited_with(0)) << second.stderr_text();
        std::cout << "second start to status 0: " << *second.seconds_until_exit() * 1000 << " ms\n";
        EXPECT_EQ(second.diagnostic_lines(), std::vector<std::string>{handed_over_line});
        EXPECT_TRUE(second.backend_runs().empty());
        // Polled because the window may come back only after the second process has exited.
        EXPECT_TRUE(poll_until(window_timeout, [&] { return restored(main); }))
            << "the main window stayed minimised";
        EXPECT_TRUE(first.running());
        // The count covers the first shell's whole life, so it stays 1 however often this helper
        // is called in a test.
        EXPECT_EQ(first.backend_runs().size(), 1U);
        EXPECT_EQ(viewable_windows_of(first.pid()).size(), 1U);
    }

    // Shared by all shells of a test, so that starts differ only in their options.
    ShellInstall install_;
};

TEST_F(SingleInstanceTest, SecondStartBringsTheMinimisedMainWindowBackAndStartsNothing) {
    const UserSession session;
    ShellProcess first(install_, display_, session.options());
    XWindowId main = 0;
    // A fatal failure inside a helper returns from the helper only. The wrapper ends the test as
    // well, which would otherwise go on with window 0.
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &main));

    // Without a token, then with the launcher's startup id passed on.
    ASSERT_NO_FATAL_FAILURE(expect_second_start_restores(first, main, session));
    RunOptions with_token;
    with_token.environment.emplace_back("DESKTOP_STARTUP_ID", "brevix-e2e-launch-1");
    ASSERT_NO_FATAL_FAILURE(expect_second_start_restores(first, main, session, with_token));

    x11_.request_close(main);
    EXPECT_EQ(first.wait_for_exit(window_timeout), exited_with(0)) << first.stderr_text();
}

TEST_F(SingleInstanceTest, FourStartsAtOnceGiveOneInstanceWithOneBackend) {
    const UserSession session;
    std::vector<std::unique_ptr<ShellProcess>> starts;
    // No start waits for another, so all four race for the claim. Holding them by pointer keeps
    // each shell at its address while the vector grows.
    for (int start = 0; start < 4; ++start) {
        starts.push_back(std::make_unique<ShellProcess>(install_, display_, session.options()));
    }
    std::vector<ShellProcess*> running;
    ASSERT_TRUE(poll_until(hand_over_timeout + 15s,
                           [&] {
                               // Rebuilt on every pass, so that after success the list holds just
                               // the survivor, which the checks below take from its front.
                               running.clear();
                               for (auto& shell : starts) {
                                   if (shell->running()) {
                                       running.push_back(shell.get());
                                   }
                               }
                               return running.size() == 1;
                           }))
        << running.size() << " instances run";
    for (auto& shell : starts) {
        if (shell.get() != running.front()) {
            // No waiting time is needed: a shell outside `running` was already seen to have ended.
            EXPECT_EQ(shell->wait_for_exit(0ms), exited_with(0)) << shell->stderr_text();
            EXPECT_EQ(shell->diagnostic_lines(), std::vector<std::string>{handed_over_line});
        }
    }
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(*running.front(), &main));
    std::vector<const ShellProcess*> all;
    for (const auto& shell : starts) {
        all.push_back(shell.get());
    }
    EXPECT_EQ(backend_starts(all), 1U);
    EXPECT_EQ(x11_.client_windows_of(running.front()->pid()).size(), 1U);
}

TEST_F(SingleInstanceTest, AStartAfterTheInstanceWasKilledRunsAtOnce) {
    const UserSession session;
    {
        ShellProcess killed(install_, display_, session.options());
        XWindowId main = 0;
        ASSERT_NO_FATAL_FAILURE(wait_for_main_window(killed, &main));
        // SIGKILL cannot be caught, so the instance gets no chance to clean up after itself.
        ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
        ASSERT_EQ(killed.wait_for_exit(window_timeout), ended_by_signal(SIGKILL));
    }
    // Its lock file and socket file are still there; neither may stand in the way.
    ASSERT_FALSE(std::filesystem::is_empty(session.runtime_dir()));
    ShellProcess next(install_, display_, session.options());
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(next, &main));
    EXPECT_EQ(next.backend_runs().size(), 1U);
    EXPECT_TRUE(next.diagnostic_lines().empty()) << next.stderr_text();
}

TEST_F(SingleInstanceTest, AStartWaitsOnAStuckInstanceThenGivesUpOrTakesOverWhenItEnds) {
    const UserSession session;
    ShellProcess first(install_, display_, session.options());
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &main));
    // Holding the claim and taking connections, but answering nothing.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    {
        ShellProcess gives_up(install_, display_, session.options());
        ASSERT_EQ(gives_up.wait_for_exit(30s), exited_with(1)) << gives_up.stderr_text();
        // The lower bound shows that the start kept trying: ending after 2 s would fail here,
        // ending after 10 s passes.
        EXPECT_GE(*gives_up.seconds_until_exit(), 9.5);
        EXPECT_EQ(gives_up.diagnostic_lines(), std::vector<std::string>{silent_instance_line});
        EXPECT_TRUE(gives_up.backend_runs().empty());
    }

    ShellProcess takes_over(install_, display_, session.options());
    // One second is well below the 9.5 s measured above, so this start must still be waiting,
    // neither given up nor running a backend.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(takes_over.running()) << takes_over.stderr_text();
    EXPECT_TRUE(takes_over.backend_runs().empty()) << "a backend beside the running instance";
    // SIGKILL also ends a stopped process, so it need not be continued first.
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_EQ(first.wait_for_exit(window_timeout), ended_by_signal(SIGKILL));
    XWindowId next_main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(takes_over, &next_main));
    EXPECT_EQ(takes_over.backend_runs().size(), 1U);
    EXPECT_TRUE(takes_over.diagnostic_lines().empty()) << takes_over.stderr_text();
}

TEST_F(SingleInstanceTest, TwoDataFoldersRunSideBySide) {
    const UserSession session;
    // Only the data home is replaced. Both shells keep the same runtime folder, so their locks and
    // sockets must stay apart within it.
    RunOptions other_data_home = session.options();
    const TempDir other_home("brevix-other-data-home");
    other_data_home.data_home = other_home.path();

    ShellProcess first(install_, display_, session.options());
    ShellProcess second(install_, display_, other_data_home);
    XWindowId first_main = 0;
    XWindowId second_main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &first_main));
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(second, &second_main));
    EXPECT_EQ(backend_starts({&first, &second}), 2U);
}

TEST_F(SingleInstanceTest, GarbageOversizedAndSilentClientsLeaveTheInstanceResponsive) {
    const UserSession session;
    ShellProcess first(install_, display_, session.options());
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &main));

    // Connected first and left open without a byte sent, so it is pending while the other clients
    // and the next start are served.
    const ChannelClient silent(session.runtime_dir());
    ASSERT_TRUE(silent.connected());
    const ChannelClient garbage(session.runtime_dir());
    garbage.send_text("GET / HTTP/1.1\r\nHost: brevix\r\n\r\n");
    const ChannelClient oversized(session.runtime_dir());
    // 8 bytes of prefix and 1,048,576 of filler, with no line end, so the instance has to stop
    // reading by a limit of its own.
    oversized.send_text("present " + std::string(1 << 20, 'x'));
    EXPECT_TRUE(garbage.closed_by_instance(2s));
    EXPECT_TRUE(oversized.closed_by_instance(2s));

    // The silent client is still connected: the next start is served all the same.
    ASSERT_NO_FATAL_FAILURE(expect_second_start_restores(first, main, session));
    EXPECT_TRUE(silent.closed_by_instance(2s)) << "the silent client was never dropped";
    EXPECT_EQ(first.backend_runs().size(), 1U);
}

// An instance with no descriptor left cannot take a waiting client off its queue; it must
// rest its listener rather than spin on it, and serve the client once descriptors are back.
// The descriptors go only once the main window shows its page: until then the web engine is
// still bringing up the page's processes, and a thread it starts for them that cannot make
// its wake-up descriptor ends the whole process (GLib takes that as fatal). An idle instance
// is what this is about.
TEST_F(SingleInstanceTest, AnInstanceOutOfDescriptorsRestsItsListenerAndServesLater) {
    const UserSession session;
    ShellProcess first(install_, display_, session.options());
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(first, &main));
    ASSERT_TRUE(wait_for_backend_page(main)) << "the main window never showed its page";

    rlimit before{};
    ASSERT_EQ(::prlimit(first.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    // The limit bounds descriptor numbers: below the lowest free one, none can be made.
    std::set<rlim_t> open_descriptors;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(first.pid()) + "/fd")) {
        open_descriptors.insert(std::stoull(entry.path().filename().string()));
    }
    rlim_t lowest_free = 0;
    while (open_descriptors.contains(lowest_free)) {
        ++lowest_free;
    }
    const rlimit starved{.rlim_cur = lowest_free, .rlim_max = before.rlim_max};
    ASSERT_EQ(::prlimit(first.pid(), RLIMIT_NOFILE, &starved, nullptr), 0);

    const ChannelClient waiting(session.runtime_dir());
    ASSERT_TRUE(waiting.connected());
    const double share = cpu_share_during(first.pid(), [] { std::this_thread::sleep_for(3s); });
    std::cout << "[ figure ] instance CPU with a client it cannot take: " << share * 100 << " %\n";
    EXPECT_LT(share, 0.10) << "the instance spins on a listener it cannot serve";

    ASSERT_EQ(::prlimit(first.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    ASSERT_TRUE(first.running()) << "the instance did not outlive its lack of descriptors:\n"
                                 << first.stderr_text();
    EXPECT_TRUE(waiting.closed_by_instance(5s)) << "the waiting client was never taken";
    ASSERT_NO_FATAL_FAILURE(expect_second_start_restores(first, main, session));
}

}  // namespace
}  // namespace brevix::e2e
