/*
 * Checks how a window answers the keyboard, without opening a window. A key press and a
 * description of the window go into window_action_for, which names the action, and into
 * window_takes_first, which says whether the window acts before the page sees the key. The zoom
 * steps are checked separately, as plain numbers. The contexts are constants and the helpers only
 * build values, so the tests can run in any order.
 */
#include "shell/browser_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevix::shell {
namespace {

// One row of the table below. An empty action means that the window has nothing to do for this
// press, and the name is what a failure prints.
struct Case {
    std::string name;
    KeyPress press;
    KeyContext context;
    std::optional<KeyAction> action;
};

// The contexts name only what matters to them; fields left out keep the defaults of KeyContext.
constexpr KeyContext main_window{.keys = WindowKeys::browser, .zoom_enabled = true};
constexpr KeyContext main_with_find_bar{
    .keys = WindowKeys::browser, .zoom_enabled = true, .find_bar_open = true};
// Differs from main_window in the zoom alone, so a zoom key that does nothing here was stopped by
// that setting.
constexpr KeyContext browser_without_zoom{.keys = WindowKeys::browser, .zoom_enabled = false};
constexpr KeyContext splash{.keys = WindowKeys::dismiss};
// Zoom is switched on here so that a refused zoom key can only be due to WindowKeys::dismiss, not
// to the zoom setting.
constexpr KeyContext splash_with_zoom{.keys = WindowKeys::dismiss, .zoom_enabled = true};

// These helpers set just the modifiers in their names; the others stay at their defaults.
KeyPress key(Key k) { return {.key = k}; }
KeyPress ctrl(Key k) { return {.key = k, .ctrl = true}; }
KeyPress shift(Key k) { return {.key = k, .shift = true}; }
KeyPress alt(Key k) { return {.key = k, .alt = true}; }
// Designated initializers must follow the order in which KeyPress declares its fields, so a new
// helper has to keep that order too.
KeyPress ctrl_shift(Key k) { return {.key = k, .ctrl = true, .shift = true}; }
KeyPress ctrl_alt(Key k) { return {.key = k, .ctrl = true, .alt = true}; }

// Modifiers count as much as the key. An added Shift turns a reload into one that bypasses the
// cache and reverses the search direction, makes no difference to Ctrl+plus, and takes Ctrl+W out
// of the table altogether. Escape depends on the window: it closes an open find bar, closes the
// splash, and otherwise belongs to the page.
TEST(WindowActionFor, OneTableForEveryWindowAndKey) {
    const std::vector<Case> cases = {
        {"F5 reloads", key(Key::f5), main_window, KeyAction::reload},
        {"Ctrl+R reloads", ctrl(Key::letter_r), main_window, KeyAction::reload},
        {"Shift+F5 bypasses the cache", shift(Key::f5), main_window,
         KeyAction::reload_bypassing_cache},
        {"Ctrl+F5 bypasses the cache", ctrl(Key::f5), main_window,
         KeyAction::reload_bypassing_cache},
        {"Ctrl+Shift+R bypasses the cache", ctrl_shift(Key::letter_r), main_window,
         KeyAction::reload_bypassing_cache},
        {"plain R is typing", key(Key::letter_r), main_window, std::nullopt},
        {"Alt+Left goes back", alt(Key::left), main_window, KeyAction::go_back},
        {"Alt+Right goes forward", alt(Key::right), main_window, KeyAction::go_forward},
        {"plain Left moves in the page", key(Key::left), main_window, std::nullopt},
        {"Ctrl+Left moves by words", ctrl(Key::left), main_window, std::nullopt},
        {"Ctrl+F finds", ctrl(Key::letter_f), main_window, KeyAction::open_find},
        {"Ctrl+F with the bar open takes it again", ctrl(Key::letter_f), main_with_find_bar,
         KeyAction::open_find},
        {"F3 finds the next", key(Key::f3), main_window, KeyAction::find_next},
        {"Shift+F3 finds the previous", shift(Key::f3), main_window, KeyAction::find_previous},
        {"Ctrl+G finds the next", ctrl(Key::letter_g), main_window, KeyAction::find_next},
        {"Ctrl+Shift+G finds the previous", ctrl_shift(Key::letter_g), main_window,
         KeyAction::find_previous},
        {"Escape closes an open find bar", key(Key::escape), main_with_find_bar,
         KeyAction::close_find},
        {"Escape is the page's without a find bar", key(Key::escape), main_window, std::nullopt},
        {"Ctrl+P prints", ctrl(Key::letter_p), main_window, KeyAction::print},
        {"Ctrl+plus zooms in", ctrl(Key::plus), main_window, KeyAction::zoom_in},
        {"Ctrl+Shift+plus zooms in", ctrl_shift(Key::plus), main_window, KeyAction::zoom_in},
        {"Ctrl+= zooms in", ctrl(Key::equal), main_window, KeyAction::zoom_in},
        {"Ctrl+minus zooms out", ctrl(Key::minus), main_window, KeyAction::zoom_out},
        {"Ctrl+0 resets the zoom", ctrl(Key::digit_0), main_window, KeyAction::zoom_reset},
        {"Ctrl+Alt+plus is not a zoom", ctrl_alt(Key::plus), main_window, std::nullopt},
        {"plain minus is typing", key(Key::minus), main_window, std::nullopt},
        {"no zoom where it is off", ctrl(Key::plus), browser_without_zoom, std::nullopt},
        {"no zoom reset where it is off", ctrl(Key::digit_0), browser_without_zoom,
         std::nullopt},
        {"Ctrl+W closes the main window", ctrl(Key::letter_w), main_window,
         KeyAction::close_window},
        {"Ctrl+Q closes the main window", ctrl(Key::letter_q), main_window,
         KeyAction::close_window},
        {"Ctrl+Shift+W is left alone", ctrl_shift(Key::letter_w), main_window, std::nullopt},
        {"Ctrl+Alt+Q is left alone", ctrl_alt(Key::letter_q), main_window, std::nullopt},
        {"Escape closes the splash", key(Key::escape), splash, KeyAction::close_window},
        {"Shift+Escape does not", shift(Key::escape), splash, std::nullopt},
        {"Ctrl+W is nothing on the splash", ctrl(Key::letter_w), splash, std::nullopt},
        {"the splash does not reload", key(Key::f5), splash, std::nullopt},
        {"the splash has no find bar", ctrl(Key::letter_f), splash, std::nullopt},
        {"the splash never zooms", ctrl(Key::plus), splash_with_zoom, std::nullopt},
        {"other keys are the page's", ctrl(Key::other), main_window, std::nullopt},
    };
    // A new shortcut needs a row of its own, and also a row for each near miss that must stay with
    // the page.
    for (const Case& c : cases) {
        EXPECT_EQ(window_action_for(c.press, c.context), c.action) << c.name;
    }
}

// Having an action is not enough to go first. F5, Ctrl+F and Ctrl+plus all have one in the table
// above, yet the page gets them before the window does.
TEST(WindowTakesFirst, OnlyTheWaysOutAndHistoryGoBeforeThePage) {
    EXPECT_TRUE(window_takes_first(ctrl(Key::letter_w), main_window));
    EXPECT_TRUE(window_takes_first(ctrl(Key::letter_q), main_window));
    EXPECT_TRUE(window_takes_first(key(Key::escape), splash));
    EXPECT_TRUE(window_takes_first(alt(Key::left), main_window));
    EXPECT_TRUE(window_takes_first(alt(Key::right), main_window));
    // Everything else is the page's to keep.
    EXPECT_FALSE(window_takes_first(key(Key::escape), main_with_find_bar));
    EXPECT_FALSE(window_takes_first(key(Key::f5), main_window));
    EXPECT_FALSE(window_takes_first(ctrl(Key::letter_f), main_window));
    EXPECT_FALSE(window_takes_first(ctrl(Key::plus), main_window));
    // The splash has no action for Ctrl+W, so there is nothing to take first, although the same
    // press goes first in the main window.
    EXPECT_FALSE(window_takes_first(ctrl(Key::letter_w), splash));
}

TEST(WindowTakesFirst, APageWithoutAProcessLeavesEveryWindowKeyToTheWindow) {
    // A copy of main_window with a single field changed, so any difference from the test before
    // comes from the page not running.
    KeyContext no_process = main_window;
    no_process.page_running = false;
    // F5, Ctrl+F and Ctrl+plus were the page's to keep a moment ago; with no page process to
    // answer them, the window takes them at once. Ctrl+W goes first either way.
    for (const KeyPress& press : {key(Key::f5), ctrl(Key::letter_r), ctrl(Key::letter_f),
                                  ctrl(Key::plus), ctrl(Key::letter_w)}) {
        EXPECT_TRUE(window_takes_first(press, no_process));
    }
    // Keys that are not the window's stay where they are.
    EXPECT_FALSE(window_takes_first(ctrl(Key::other), no_process));
}

// The second argument is the direction: true for larger, false for smaller. The result is a level
// from the fixed list, not the old level times a factor, which is why 0.67 goes down to exactly
// 0.5.
TEST(NextZoomLevel, StepsAlongTheLevelsAndStopsAtTheEnds) {
    EXPECT_DOUBLE_EQ(next_zoom_level(1.0, true), 1.1);
    EXPECT_DOUBLE_EQ(next_zoom_level(1.0, false), 0.9);
    EXPECT_DOUBLE_EQ(next_zoom_level(0.67, false), 0.5);
    // Between two steps, one step goes to the neighbour in that direction.
    EXPECT_DOUBLE_EQ(next_zoom_level(1.2, true), 1.25);
    // 1.2 lies between 1.1 and 1.25, so a step down stops at 1.1 and does not skip to 1.0.
    EXPECT_DOUBLE_EQ(next_zoom_level(1.2, false), 1.1);
    // A level a hair off a step counts as that step.
    EXPECT_DOUBLE_EQ(next_zoom_level(1.1000001, true), 1.25);
    // At either end, a step outwards gives the same level back.
    EXPECT_DOUBLE_EQ(next_zoom_level(5.0, true), 5.0);
    EXPECT_DOUBLE_EQ(next_zoom_level(0.25, false), 0.25);
    // A level beyond the list comes back to its nearest end: one step down from 9.0 lands on 5.0.
    EXPECT_DOUBLE_EQ(next_zoom_level(9.0, false), 5.0);
}

}  // namespace
}  // namespace brevix::shell
