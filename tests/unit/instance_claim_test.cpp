// The one-instance claim against the real system: flock, a Unix socket, folder checks.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "platform/instance_claim_linux.hpp"

namespace brevix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The stem of both the ".lock" and the ".socket" file.
constexpr std::string_view name = "brevix-0123456789abcdef";

// Gives each test its own temporary tree, with a private runtime folder that exists and a data
// folder that does not yet. XDG_RUNTIME_DIR belongs to the whole process, so the old value is kept
// and put back afterwards.
class ClaimFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so it needs a buffer it can
        // change, and the root is read from it only afterwards.
        std::string pattern = (fs::temp_directory_path() / "brevix-claim-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        runtime_dir_ = root_ / "runtime";
        data_folder_ = root_ / "data" / "com.halvern.brevix";
        fs::create_directory(runtime_dir_);
        // Open to the owner alone, because a runtime folder that others may write to is not used
        // for the claim.
        fs::permissions(runtime_dir_, fs::perms::owner_all);
        // Copied into a string, since the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            old_runtime_dir_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    }
    void TearDown() override {
        if (old_runtime_dir_) {
            ::setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot hide the
        // test's own result.
        fs::remove_all(root_, ignored);
    }

    // Returns nothing both when another holder has the claim and when claiming fails, but only a
    // failure is also reported as a test error. Tests can therefore use an empty result to mean
    // "already held".
    std::optional<InstanceClaim> claim() {
        auto claimed = try_claim_instance(data_folder_, name);
        EXPECT_TRUE(claimed) << claimed.error().message;
        return claimed ? std::move(*claimed) : std::nullopt;
    }

    fs::path root_;
    fs::path runtime_dir_;
    fs::path data_folder_;
    std::optional<std::string> old_runtime_dir_;
};

// Takes one client from the claim's socket, reads its request and answers it.
std::string answer_one_client(InstanceClaim& claim, std::string_view answer) {
    // The wait is limited to 5 seconds so that a client that never comes fails the caller's
    // comparison instead of hanging in accept4.
    pollfd waiting{claim.handles().listener.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1) {
        return "no client";
    }
    const UniqueFd client(::accept4(waiting.fd, nullptr, nullptr, SOCK_CLOEXEC));
    std::string request(64, '\0');
    // One read is taken as the whole request; the longest used here, "present tok\n", has 12
    // bytes. An error gives -1, which becomes an empty request. The send below uses MSG_NOSIGNAL
    // so that a client already gone does not end the test program with SIGPIPE.
    const ssize_t count = ::recv(client.get(), request.data(), request.size(), 0);
    request.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    (void)::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    return request;
}

TEST_F(ClaimFolders, OneHolderAtATimeAndTheNextTakesOverWhatTheLastLeft) {
    auto first = claim();
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::exists(runtime_dir_ / (std::string(name) + ".lock")));
    const auto socket_file = runtime_dir_ / (std::string(name) + ".socket");
    ASSERT_TRUE(fs::is_socket(socket_file));
    EXPECT_EQ(fs::status(socket_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Another open of the same lock, as another process would hold it.
    EXPECT_FALSE(claim());

    // The holder gone, its socket file stays behind; it must neither answer nor hang a start.
    first.reset();
    ASSERT_TRUE(fs::is_socket(socket_file));
    const auto asked = Clock::now();
    // With nobody listening, the connection is refused at once. Finishing within 1 second of a 5
    // second deadline shows that the call did not simply wait it out.
    EXPECT_FALSE(ask_running_instance(data_folder_, name, "present\n", Clock::now() + 5s));
    EXPECT_LT(Clock::now() - asked, 1s);

    auto second = claim();
    ASSERT_TRUE(second);
    // The client blocks until it is answered, so it runs on another thread while this one plays
    // the running instance.
    auto answer = std::async(std::launch::async, [&] {
        return ask_running_instance(data_folder_, name, "present tok\n", Clock::now() + 5s);
    });
    EXPECT_EQ(answer_one_client(*second, "presented\n"), "present tok\n");
    const auto answered = answer.get();
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(*answered, "presented\n");
}

TEST_F(ClaimFolders, AnInstanceThatTakesTheRequestButNeverAnswersCostsTheDeadline) {
    auto held = claim();
    ASSERT_TRUE(held);
    const auto asked = Clock::now();
    // The holder listens but never accepts. The kernel still completes the connection, so the
    // client gets as far as waiting for an answer, and only the deadline ends that wait.
    const auto answered = ask_running_instance(data_folder_, name, "present\n", asked + 300ms);
    EXPECT_FALSE(answered);
    EXPECT_GE(Clock::now() - asked, 300ms);
    EXPECT_LT(Clock::now() - asked, 2s);
}

TEST_F(ClaimFolders, ARuntimeFolderOthersMayWriteIsPassedOverForTheDataFolder) {
    fs::permissions(runtime_dir_, fs::perms::group_write, fs::perm_options::add);
    auto held = claim();
    ASSERT_TRUE(held);
    EXPECT_FALSE(fs::exists(runtime_dir_ / (std::string(name) + ".lock")));
    EXPECT_TRUE(fs::exists(data_folder_ / (std::string(name) + ".lock")));
    // The claim had to create this folder itself, and it must do so with access for the owner
    // alone.
    EXPECT_EQ(fs::status(data_folder_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ClaimFolders, ADataFolderTooDeepForASocketAddressStillCarriesRequests) {
    ::unsetenv("XDG_RUNTIME_DIR");
    // A Unix socket address on Linux holds a path of 108 bytes, and this one component already has
    // 120. The folder is still valid, so both holder and client must reach the socket without its
    // full path.
    data_folder_ = root_ / std::string(120, 'd') / "com.halvern.brevix";
    auto held = claim();
    ASSERT_TRUE(held);
    EXPECT_TRUE(fs::is_socket(data_folder_ / (std::string(name) + ".socket")));
    auto answer = std::async(std::launch::async, [&] {
        return ask_running_instance(data_folder_, name, "present\n", Clock::now() + 5s);
    });
    EXPECT_EQ(answer_one_client(*held, "ending\n"), "present\n");
    const auto answered = answer.get();
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(*answered, "ending\n");
}

TEST_F(ClaimFolders, NoPlaceThatOnlyThisUserControlsIsAnError) {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::create_directories(data_folder_);
    // With no runtime folder set and the data folder writable by others, no place is left to fall
    // back to.
    fs::permissions(data_folder_, fs::perms::others_write, fs::perm_options::add);
    // Called directly because claim() would report the expected error as a failure. The result
    // must be an error, not the empty claim that means another instance is running.
    const auto claimed = try_claim_instance(data_folder_, name);
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("not this user's own"), std::string::npos)
        << claimed.error().message;
}

}  // namespace
}  // namespace brevix::platform
