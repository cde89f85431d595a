// What a careless environment does to the shell: descriptors its parent left open, the
// display going while the shell is ending, a data folder that cannot be made or is full. The
// real shell and the demo backend, on an X display with a window manager.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/splash_page.hpp"
#include "harness/temp_dir.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1920, .height = 1200}));

constexpr auto window_timeout = 60s;
constexpr auto exit_timeout = 30s;

// How many of `pid`'s descriptors are open on `file`.
int descriptors_on(pid_t pid, const std::filesystem::path& file) {
    int count = 0;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code link_error;
        count += std::filesystem::read_symlink(entry.path(), link_error) == file ? 1 : 0;
    }
    return count;
}

using FaultsTest = WindowTest;

// Descriptors that the parent left open without close-on-exec stay with the shell: the web
// engine's processes and the backend start without them.
TEST_F(FaultsTest, DescriptorsTheShellInheritedReachNoneOfItsChildren) {
    constexpr int copies = 200;
    const TempDir folder("brevix-inherited");
    const std::filesystem::path marker = folder / "inherited";
    const platform::UniqueFd inherited(
        ::open(marker.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(inherited);
    ShellInstall install;
    RunOptions options;
    options.inherited_fd = inherited.get();
    options.inherited_copies = copies;
    ShellProcess shell(install, display_, options);
    XWindowId main = 0;
    wait_for_main_window(shell, &main);
    ASSERT_FALSE(HasFatalFailure());

    const auto named = [&](std::string_view prefix) {
        std::vector<pid_t> found;
        for (const pid_t pid : shell.descendants()) {
            if (process_name(pid).starts_with(prefix)) {
                found.push_back(pid);
            }
        }
        return found;
    };
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        return !named("WebKitWebProces").empty() && !named("WebKitNetworkPr").empty() &&
               !named("velmar-").empty();
    }));
    EXPECT_EQ(descriptors_on(shell.pid(), marker), copies + 1) << "the shell keeps its own";
    for (const std::string_view prefix : {"WebKitWebProces", "WebKitNetworkPr", "velmar-"}) {
        for (const pid_t pid : named(prefix)) {
            EXPECT_EQ(descriptors_on(pid, marker), 0) << prefix << " " << pid;
        }
    }
    const auto runs = shell.backend_runs();
    ASSERT_FALSE(runs.empty());
    for (const auto& [number, target] : runs.front().descriptors) {
        EXPECT_LE(number, 2) << "the backend started with " << number << " -> " << target;
    }
}

// The user has closed the main window and the stop is under way (held up by a stopped
// keeper) when the display goes: the close's status and one line at most.
TEST_F(FaultsTest, TheDisplayGoingDuringTheStopKeepsTheClosesStatus) {
    DisplaySession own_display;
    ShellInstall install;
    RunOptions options;
    options.environment = {{"BREVIX_DEMO_SPAWN", "2"}};
    ShellProcess shell(install, own_display, options);
    ASSERT_TRUE(shell.wait_for_backend_start());
    pid_t keeper = 0;
    {
        // Closed before the server goes, or the test's own connection would end the test.
        X11Connection own_x11(own_display.name());
        XWindowId main = 0;
        ASSERT_TRUE(poll_until(window_timeout, [&] {
            const auto windows = own_x11.client_windows_of(shell.pid());
            if (windows.size() != 1 || !own_x11.is_viewable(windows.front())) {
                return false;
            }
            const auto geometry = own_x11.inner_geometry(windows.front());
            main = windows.front();
            return geometry && Size(geometry->width, geometry->height) != splash_window_size;
        }));
        ASSERT_TRUE(
            poll_until(window_timeout, [&] { return shell.backend_side_processes().size() >= 4; }));
        keeper = shell.keeper();
        ASSERT_NE(keeper, 0);
        ASSERT_EQ(::kill(keeper, SIGSTOP), 0);
        own_x11.request_close(main);
        ASSERT_TRUE(poll_until(window_timeout, [&] { return !own_x11.is_viewable(main); }));
    }
    ASSERT_EQ(::kill(own_display.server_pid(), SIGKILL), 0);
    // The stop completes.
    ASSERT_EQ(::kill(keeper, SIGCONT), 0);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    EXPECT_EQ(shell.backend_side_processes(), std::vector<pid_t>{}) << "outlived the shell";
    const auto lines = shell.diagnostic_lines();
    EXPECT_LE(lines.size(), 1U) << shell.stderr_text();
    for (const auto& line : lines) {
        EXPECT_EQ(line, "[brevix] brevix-shell: the connection to the display was lost\n");
    }
}

// A data folder that cannot be made (a file where a folder of its path should be, which
// stops root too) ends the start with one line of the other fatal lines' kind, before any
// backend or window.
TEST_F(FaultsTest, AWebDataFolderThatCannotBeMadeIsOneFatalLine) {
    const TempDir home("brevix-home");
    std::ofstream(home / ".local") << "a file where a folder should be\n";
    ShellInstall install;
    RunOptions options;
    options.environment = {{"HOME", home.path().string()},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"XDG_RUNTIME_DIR", std::nullopt}};
    ShellProcess shell(install, display_, options);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(101)) << shell.stderr_text();
    EXPECT_EQ(shell.diagnostic_lines(),
              std::vector<std::string>{"[brevix] cannot create the web data folder " +
                                       (home / ".local/share/com.halvern.brevix").string() +
                                       ": Not a directory (os error 20)\n"});
    EXPECT_TRUE(shell.backend_runs().empty());
}

// A small tmpfs of the test's own, filled up: a data folder on a full file system.
class FullFileSystem {
public:
    explicit FullFileSystem(const std::filesystem::path& at) : at_(at) {
        mounted_ = ::mount("brevix-full", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=256k,mode=0700") == 0;
        if (!mounted_) {
            return;
        }
        std::ofstream filler(at / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;
    ~FullFileSystem() {
        if (mounted_) {
            (void)::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    [[nodiscard]] bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// The engine cannot keep the backend's cookies on a full file system: the user is told once
// a run, and the window goes on.
TEST_F(FaultsTest, AFullDataFolderIsSaidOnceAndTheWindowGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting the small file system needs root";
    }
    const TempDir data_home("brevix-full-data");
    const FullFileSystem full(data_home.path());
    if (!full.mounted()) {
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    ShellInstall install;
    RunOptions options;
    options.data_home = data_home.path();
    ShellProcess shell(install, display_, options);
    XWindowId main = 0;
    wait_for_main_window(shell, &main);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(wait_for_backend_page(main)) << "the page shows";
    const std::string line = "[brevix] the web data folder " +
                             (data_home / "com.halvern.brevix").string() +
                             " takes no writes: No space left on device (os error 28); cookies "
                             "and site data are not kept\n";
    EXPECT_TRUE(shell.wait_for_stderr(line, window_timeout)) << shell.stderr_text();
    // The backend's page sets its cookie, which the engine fails to keep: said already.
    ASSERT_TRUE(poll_until(window_timeout, [&] {
        for (const auto& run : shell.backend_runs()) {
            for (const auto& request : run.requests) {
                if (request.starts_with("GET / HTTP/1.")) {
                    return true;
                }
            }
        }
        return false;
    }));
    x11_.request_close(main);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
    EXPECT_EQ(shell.diagnostic_lines(), std::vector<std::string>{line});
}

}  // namespace
}  // namespace brevix::e2e
