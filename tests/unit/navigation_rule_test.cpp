// Where a window that keeps to its origin may go, as both platforms decide it.

#include <gtest/gtest.h>

#include "shell/navigation_rule.hpp"

namespace brevix::shell {
namespace {

TEST(NavigationRule, AnOriginIsTheSchemeTheHostAndThePort) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/notes?id=1#top", "http://127.0.0.1:8080"},
        {"HTTP://LocalHost:8080", "http://localhost:8080"},
        {"http://127.0.0.1/", "http://127.0.0.1:80"},
        {"http://127.0.0.1:80/", "http://127.0.0.1:80"},
        {"http://127.0.0.1:/", "http://127.0.0.1:80"},
        {"http://127.0.0.1:0080/", "http://127.0.0.1:80"},
        {"https://example.org/", "https://example.org:443"},
        {"http://user:secret@127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://127.0.0.1:8080@example.org/", "http://example.org:80"},
        {"http://example.org\\@127.0.0.1:8080/", "http://example.org:80"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://[::1]/", "http://[::1]:80"},
        {"http://127.0.0.1:80a/", std::nullopt},
        {"http://127.0.0.1:123456/", std::nullopt},
        {"http:///path", std::nullopt},
        {"http:127.0.0.1:8080/", std::nullopt},
        {"http://127.0.0.1%2f@x/", "http://x:80"},
        {"http://exa mple.org/", std::nullopt},
        {"brevix://localhost/loading.html", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web_origin(c.address), c.origin) << c.address;
    }
}

TEST(NavigationRule, TheMainFrameKeepsToTheWindowsOrigin) {
    constexpr const char* window = "http://127.0.0.1:8080/";
    using enum MainFrameNavigation;
    struct Case {
        const char* target;
        MainFrameNavigation verdict;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/", stay},
        {"http://127.0.0.1:8080/wiki/Page%20One?edit=1#h", stay},
        {"HTTP://127.0.0.1:8080/other", stay},
        {"about:blank", stay},
        {"ABOUT:BLANK", stay},
        // Another port, address, scheme or host of the same machine is another site.
        {"http://127.0.0.1:8081/", open_outside},
        {"http://127.0.0.2:8080/", open_outside},
        {"https://127.0.0.1:8080/", open_outside},
        {"http://localhost:8080/", open_outside},
        {"http://127.0.0.1:8080@example.org/", open_outside},
        {"https://example.org/sign-in?next=%2F", open_outside},
        {"mailto:someone@example.org", open_outside},
        // Nowhere to hand these: the program's own pages, local files, scripts and data.
        {"brevix://localhost/loading.html", refuse},
        {"file:///etc/passwd", refuse},
        {"data:text/html,<b>x</b>", refuse},
        {"javascript:alert(1)", refuse},
        {"about:srcdoc", refuse},
        {"ftp://example.org/", refuse},
        {"blob:http://example.org/0b3c", refuse},
        {"http://exa mple.org/", refuse},
        {"", refuse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_main_frame_navigation(c.target, window), c.verdict) << c.target;
    }
}

TEST(NavigationRule, AWindowWithoutAWebOriginStaysOnlyOnBlankPages) {
    using enum MainFrameNavigation;
    EXPECT_EQ(decide_main_frame_navigation("about:blank", "brevix://localhost/loading.html"), stay);
    EXPECT_EQ(decide_main_frame_navigation("brevix://localhost/loading.html",
                                           "brevix://localhost/loading.html"),
              refuse);
    EXPECT_EQ(decide_main_frame_navigation("http://127.0.0.1:8080/", "not an address"),
              open_outside);
}

}  // namespace
}  // namespace brevix::shell
