// What a page of the backend can reach of the shell that shows it: nothing. The shell
// registers no script message handler and puts no object in the page, so the page's script
// has no channel through which it could ask the shell for anything; the page looks for one
// itself and reports what it finds to the backend.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness/display_session.hpp"
#include "harness/page_reports.hpp"
#include "harness/shell_process.hpp"
#include "harness/wait.hpp"
#include "harness/window_test.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(
    new DisplayEnvironment(DisplayOptions{.width = 1600, .height = 1000}));

constexpr auto report_timeout = 30s;
constexpr auto exit_timeout = 30s;

class PageReachTest : public WindowTest {
protected:
    ShellInstall install_;
};

TEST_F(PageReachTest, TheBackendsPageFindsNoWayToCallTheShell) {
    RunOptions options;
    options.environment = {{"BREVIX_DEMO_BRIDGE", "1"}};
    ShellProcess shell(install_, display_, options);
    XWindowId main = 0;
    ASSERT_NO_FATAL_FAILURE(wait_for_main_window(shell, &main));

    const auto report = poll_until(report_timeout, [&]() -> std::optional<std::string> {
        for (const auto& query : report_queries(shell.backend_runs())) {
            if (query.starts_with("event=bridge&")) {
                return query;
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(report) << "the bridge page never reported; standard error:\n"
                        << shell.stderr_text();
    // No message handler: the engine gives the page its namespace only while one exists.
    EXPECT_EQ(query_field(*report, "webkit"), "undefined") << *report;
    EXPECT_EQ(query_field(*report, "handlers"), "none") << *report;
    EXPECT_EQ(query_field(*report, "chrome"), "undefined") << *report;
    // No object put in the page beyond what every document of its origin has.
    EXPECT_EQ(query_field(*report, "added"), "") << *report;

    x11_.request_close(main);
    EXPECT_EQ(shell.wait_for_exit(exit_timeout), exited_with(0)) << shell.stderr_text();
}

}  // namespace
}  // namespace brevix::e2e
