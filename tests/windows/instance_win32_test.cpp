// The one-instance claim on Windows against Wine's kernel objects: the session's mutex, and
// the pipe served by its thread, which hands requests to the event loop (here a FakeRuntime).

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "fake_runtime.hpp"
#include "platform/instance_claim_win32.hpp"
#include "shell/instance_server.hpp"

namespace brevix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string unique_name(std::string_view what) {
    return "brevix-test-" + std::string(what) + "-" + std::to_string(::GetCurrentProcessId());
}

// Claims from a thread of its own: a mutex is its owner thread's to take again.
Result<std::optional<platform::InstanceClaim>> claim_elsewhere(const std::string& name) {
    return std::async(std::launch::async, [&] { return platform::try_claim_instance({}, name); })
        .get();
}

TEST(InstanceClaimWin32, OneHolderAtATimeAndAnAbandonedClaimPassesOn) {
    const std::string name = unique_name("mutex");
    // Held by a thread that ends without letting go, as a killed instance's would be.
    auto abandoned = std::async(std::launch::async, [&] {
        auto claim = platform::try_claim_instance({}, name);
        EXPECT_TRUE(claim && *claim);
        auto elsewhere = claim_elsewhere(name);
        EXPECT_TRUE(elsewhere && !*elsewhere) << "a second holder while the first lives";
        // The mutex handle stays open, owned by this thread, which now ends.
        return std::make_unique<platform::InstanceClaim>(std::move(**claim));
    });
    auto kept = abandoned.get();
    auto next = claim_elsewhere(name);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(*next) << "the claim of an ended owner was not passed on";
}

TEST(InstanceServerWin32, AnswersRequestsOnTheEventLoopAndDropsGarbage) {
    const std::string name = unique_name("pipe");
    auto claimed = platform::try_claim_instance({}, name);
    ASSERT_TRUE(claimed && *claimed);
    // Served for the rest of the test program, as for the rest of a process.
    auto* claim = new platform::InstanceClaim(std::move(**claimed));
    auto runtime = std::make_shared<testing::FakeRuntime>();
    const shell::App app(runtime);
    std::promise<std::string> token_seen;
    auto token = token_seen.get_future();
    ASSERT_TRUE(shell::serve_instance_channel(
        app, *claim, [&](const shell::App& on_loop, std::string_view activation_token) {
            EXPECT_TRUE(on_loop.on_event_loop_thread());
            token_seen.set_value(std::string(activation_token));
            return true;
        }));

    // Garbage first: dropped, and the pipe serves the next client all the same.
    const std::wstring path = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    HANDLE garbage = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && garbage == INVALID_HANDLE_VALUE; ++attempt) {
        garbage = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        if (garbage == INVALID_HANDLE_VALUE) {
            ::Sleep(20);
        }
    }
    ASSERT_NE(garbage, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(garbage, "GET / HTTP/1.1\r\n", 16, &written, nullptr));
    char reply[16];
    DWORD read = 0;
    EXPECT_FALSE(::ReadFile(garbage, reply, sizeof reply, &read, nullptr) && read > 0)
        << "garbage got an answer";
    ::CloseHandle(garbage);

    const auto answer = [&] {
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            auto asked = platform::ask_running_instance({}, name, "present tok\n", deadline);
            if (asked || Clock::now() >= deadline) {
                return asked;
            }
            ::Sleep(20);  // between two clients, or busy with the last
        }
    }();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "presented\n");
    ASSERT_EQ(token.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(token.get(), "tok");
}

}  // namespace
}  // namespace brevix
