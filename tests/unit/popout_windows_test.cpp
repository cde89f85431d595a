// Which new-window requests become a window of the program's own, and where such a window
// opens on the screen.

#include <gtest/gtest.h>

#include "shell/popout_windows.hpp"

namespace brevix::shell {
namespace {

// Checks the three steps behind a pop-out as plain calculations: decide_new_window sorts a target
// address, place_popout works out size and position, and popout_config derives settings from the
// opener's. No window is opened; values go in and the returned value is compared. The tests share
// no changing state, so their order does not matter.
constexpr const char* backend = "http://127.0.0.1:4000/";

TEST(DecideNewWindow, OwnOriginAndBlankPagesOpenHereTheRestAsNavigationsElsewhere) {
    using enum NewWindowRequest;
    const struct {
        const char* target;
        NewWindowRequest expected;
    } cases[] = {
        {"", open_popout},  // window.open('')
        {"about:blank", open_popout},
        {"http://127.0.0.1:4000/notes/1?x#y", open_popout},
        {"HTTP://127.0.0.1:4000", open_popout},
        {"http://127.0.0.1:4001/", open_outside},  // another port is another origin
        {"http://localhost:4000/", open_outside},
        {"https://example.org/", open_outside},
        {"mailto:someone@example.org", open_outside},
        {"http://elsewhere\\@127.0.0.1:4000/", open_outside},
        {"brevix://localhost/loading.html", refuse},
        {"file:///etc/passwd", refuse},
        {"javascript:alert(1)", refuse},
        {"about:config", refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_new_window(c.target, backend), c.expected) << c.target;
    }
}

TEST(PlacePopout, SizeAndPlaceFollowTheRequestWithinTheWorkArea) {
    const ScreenArea work{0, 0, 1920, 1040};
    const ScreenArea opener{100, 80, 1368, 910};
    // The frame is added to the inner size before fitting: a 400x300 request takes up 408x330, so
    // its lowest top is 1040 - 330 = 710.
    const LogicalSize frame{8, 30};
    // Requests list left, top, width, height; {} means not asked. With neither left nor top, the
    // window opens 32 right of and below the opener: 100 + 32 = 132, 80 + 32 = 112. At height 900
    // that would end at 112 + 930 = 1042, past 1040, so top becomes 0.
    const struct {
        const char* what;
        PopoutFeatures asked;
        ScreenArea work_area;
        PopoutPlacement expected;
    } cases[] = {
        {"nothing asked: the default size, cascaded", {}, work, {{960, 640}, 132, 112}},
        {"a size", {{}, {}, 500, 300}, work, {{500, 300}, 132, 112}},
        {"a place and a size", {100, 200, 500, 300}, work, {{500, 300}, 100, 200}},
        {"only a left: the opener's top", {400, {}, {}, {}}, work, {{960, 640}, 400, 80}},
        {"a tiny size is raised", {{}, {}, 1, 20}, work, {{100, 100}, 132, 112}},
        {"too large: shrunk to the work area with its frame",
         {{}, {}, 5000, 5000},
         work,
         {{1912, 1010}, 0, 0}},
        {"a place off the screen comes back inside", {-3000, 9000, 400, 300}, work,
         {{400, 300}, 0, 1040 - 330}},
        {"a place past the right edge keeps the window whole", {1800, 10, 400, 300}, work,
         {{400, 300}, 1920 - 408, 10}},
        {"cascade past the bottom starts again at the top",
         {{}, {}, 400, 900},
         work,
         {{400, 900}, 132, 0}},
        {"a second monitor's work area", {{}, {}, 400, 300},
         ScreenArea{1920, 24, 1280, 1000}, {{400, 300}, 1920, 112}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(place_popout(c.asked, opener, c.work_area, frame), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace brevix::shell

namespace brevix::shell {
namespace {

// A pop-out behaves as its opener's window does, in a plain window of its own.
TEST(PopoutConfig, KeepsTheOpenersBehaviourInAPlainWindow) {
    // Most values set here differ from those a pop-out must have, so a plain copy of the opener
    // fails below.
    WindowConfig opener;
    opener.label = "main";
    opener.title = "Product";
    opener.inner_size = {1360, 880};
    opener.min_inner_size = LogicalSize{960, 640};
    opener.center = true;
    opener.decorations = false;
    opener.always_on_top = true;
    opener.skip_taskbar = true;
    opener.maximized = true;
    opener.asks_page_before_closing = true;
    opener.keeps_to_its_origin = true;
    opener.zoom_hotkeys_enabled = true;
    opener.asks_for_permissions = true;
    opener.keys = WindowKeys::browser;

    const WindowConfig popout = popout_config(opener, "main pop-out 1");
    EXPECT_EQ(popout.label, "main pop-out 1");
    EXPECT_EQ(popout.title, "Product");
    EXPECT_EQ(popout.inner_size, default_popout_size);
    // An inherited minimum of 960x640 would conflict with the small sizes place_popout grants,
    // down to 100x100.
    EXPECT_FALSE(popout.min_inner_size);
    EXPECT_FALSE(popout.center || popout.maximized || popout.always_on_top || popout.skip_taskbar);
    EXPECT_TRUE(popout.decorations && popout.resizable && popout.visible);
    EXPECT_TRUE(popout.asks_page_before_closing && popout.keeps_to_its_origin &&
                popout.zoom_hotkeys_enabled && popout.asks_for_permissions);
    EXPECT_EQ(popout.keys, WindowKeys::browser);
}

}  // namespace
}  // namespace brevix::shell
