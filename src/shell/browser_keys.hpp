#pragma once
// What a key press that the page left alone does to the window around it. One table for
// both platforms: each names its keys in these terms and carries out the action its way.

#include <optional>

#include "shell/config.hpp"

namespace brevix::shell {

// The keys that mean something to a window; every other key is `other`.
enum class Key {
    other,
    escape,
    f3,
    f5,
    letter_f,
    letter_g,
    letter_p,
    letter_q,
    letter_r,
    letter_w,
    plus,   // "+" as typed, the keypad's too
    equal,  // "=", the unshifted "+" of most layouts
    minus,  // "-", the keypad's too
    digit_0,
    left,
    right,
};

struct KeyPress {
    Key key = Key::other;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

enum class KeyAction {
    close_window,  // as the user's close does: the window may still refuse
    reload,
    reload_bypassing_cache,
    go_back,
    go_forward,
    open_find,
    find_next,
    find_previous,
    close_find,
    print,
    zoom_in,
    zoom_out,
    zoom_reset,
};

// What the window knows of itself when the key arrives.
struct KeyContext {
    WindowKeys keys = WindowKeys::browser;
    bool zoom_enabled = false;
    bool find_bar_open = false;
    // The page has a process to hand keys to. Without one, nothing would come back from it.
    bool page_running = true;
};

// The action for `press`, or nothing when the key is not the window's.
[[nodiscard]] std::optional<KeyAction> window_action_for(const KeyPress& press,
                                                         const KeyContext& context);

// Whether the window takes `press` before its page sees it. The ways out, so that no page
// can leave the keyboard without one (browsers keep Ctrl+W and Ctrl+Q from pages too), and
// back and forward: the web engine takes Alt+Left and Alt+Right for scrolling by a page
// whenever the page leaves them alone, even where nothing scrolls, so they would never come
// back to the window. A page without a process (it ended, and is not loaded again yet) would
// keep every key: the window then takes all of its keys first.
[[nodiscard]] bool window_takes_first(const KeyPress& press, const KeyContext& context);

// The page's zoom after one step in or out from `current`, along the steps browsers offer
// (25 % to 500 %); a level between steps goes to the next step in that direction.
[[nodiscard]] double next_zoom_level(double current, bool zoom_in);

}  // namespace brevix::shell
