// Decisions about the web views that both window shells share.

#include <gtest/gtest.h>

#include <chrono>

#include "shell/web_view_policy.hpp"

namespace brevix::shell {
namespace {

TEST(WebViewPolicy, DevtoolsFollowTheDefinitionElseOnlyDebugBuilds) {
    // devtools is left unset here, so the build type decides: off with NDEBUG, on without it.
    WindowConfig config;
#ifdef NDEBUG
    EXPECT_FALSE(devtools_enabled(config));
#else
    EXPECT_TRUE(devtools_enabled(config));
#endif
    // An explicit value wins in both build types, in either direction.
    config.devtools = true;
    EXPECT_TRUE(devtools_enabled(config));
    config.devtools = false;
    EXPECT_FALSE(devtools_enabled(config));
}

TEST(WebViewPolicy, ACrashedPageIsReloadedAtMostOncePerInterval) {
    using namespace std::chrono_literals;
    // One fixed time serves all the checks, so the limits are hit exactly, however slowly the test
    // runs.
    const auto now = std::chrono::steady_clock::now();
    // No earlier reload, so nothing holds this one back.
    EXPECT_TRUE(may_reload_after_crash(std::nullopt, now));
    EXPECT_FALSE(may_reload_after_crash(now, now));
    // One millisecond short of the interval is refused, while exactly the interval, on the next
    // line, is allowed.
    EXPECT_FALSE(may_reload_after_crash(now - crash_reload_interval + 1ms, now));
    EXPECT_TRUE(may_reload_after_crash(now - crash_reload_interval, now));
    EXPECT_TRUE(may_reload_after_crash(now - 1h, now));
}

TEST(WebViewPolicy, OnlyFileNavigationsThePageDidNotStartAreDrops) {
    struct Case {
        const char* uri;
        bool main_frame;
        bool page_initiated;
        bool drop;
    };
    // A drop needs all three: a file scheme in upper or lower case, the main frame, and a
    // navigation the page did not start. The second and third rows after the accepted ones change
    // one flag each. "fil" and the empty text are shorter than the scheme and must not be read
    // past their end.
    const Case cases[] = {
        {"file:///home/user/notes.md", true, false, true},
        {"FILE:///C:/Users/a%20b.txt", true, false, true},
        {"file:///home/user/notes.md", true, true, false},    // a link or script of the page
        {"file:///home/user/notes.md", false, false, false},  // a frame of the page
        {"http://127.0.0.1:8080/", true, false, false},
        {"brevix://localhost/loading.html", true, false, false},
        {"fil", true, false, false},
        {"", true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_dropped_file_navigation(c.uri, c.main_frame, c.page_initiated), c.drop)
            << c.uri << " main_frame=" << c.main_frame << " page=" << c.page_initiated;
    }
}

TEST(WebViewPolicy, ACloseRequestAsksThePageOnceAndOvertakesOnlyAPageThatHangs) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* what;
        std::optional<CloseCheck> check;
        CloseRequestAnswer answer;
    };
    // The time in a check is when the page was asked, and the flag says that the question now
    // waits for the user. Without the flag the limit is inclusive: 1 ms before it the answer is
    // wait, at it close_now. With the flag even an hour does not close the window, since the page
    // is not hanging.
    const Case cases[] = {
        {"no check yet", std::nullopt, CloseRequestAnswer::ask_page},
        {"a repeated click", CloseCheck{now - 100ms, false}, CloseRequestAnswer::wait},
        {"just short of the limit", CloseCheck{now - unanswered_close_check_limit + 1ms, false},
         CloseRequestAnswer::wait},
        {"no answer within the limit", CloseCheck{now - unanswered_close_check_limit, false},
         CloseRequestAnswer::close_now},
        {"the question waits for the user", CloseCheck{now - 1h, true}, CloseRequestAnswer::wait},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_close_request(c.check, now), c.answer) << c.what;
    }
}

}  // namespace
}  // namespace brevix::shell
