/*
 * Maps a key press and the window's context to at most one action, and moves zoom levels along a
 * fixed table. window_action_for picks the key set: a dismiss window knows plain Escape alone, any
 * other goes through browser_action, which passes the zoom keys on to zoom_action when zoom is
 * enabled. window_takes_first asks window_action_for too, so a window never claims a key it has no
 * action for. No state is kept between presses.
 */
#include "shell/browser_keys.hpp"

#include <algorithm>
#include <array>

namespace brevix::shell {

namespace {

// A level within this of a step counts as that step, so that repeated steps never stall on
// a level that floating point left a hair away from one.
constexpr double zoom_step_tolerance = 0.001;
// Must stay in ascending order: next_zoom_level takes the first match from either end, and the
// first and last entries are its limits.
constexpr std::array zoom_steps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                   1.25, 1.5,  1.75, 2.0, 2.5, 3.0, 4.0, 5.0};

// These three check every modifier, so that Ctrl+Shift+W does not pass for Ctrl+W.
bool plain(const KeyPress& press) { return !press.ctrl && !press.shift && !press.alt; }
bool ctrl_only(const KeyPress& press) { return press.ctrl && !press.shift && !press.alt; }
bool ctrl_shift(const KeyPress& press) { return press.ctrl && press.shift && !press.alt; }

std::optional<KeyAction> zoom_action(const KeyPress& press) {
    // Shift is left out: "+" is a shifted key on most layouts, and some give "-" or "0" only
    // with shift as well.
    if (!press.ctrl || press.alt) {
        return std::nullopt;
    }
    switch (press.key) {
        case Key::plus:
        case Key::equal:
            return KeyAction::zoom_in;
        case Key::minus:
            return KeyAction::zoom_out;
        case Key::digit_0:
            return KeyAction::zoom_reset;
        default:
            return std::nullopt;
    }
}

std::optional<KeyAction> browser_action(const KeyPress& press, const KeyContext& context) {
    switch (press.key) {
        case Key::escape:
            if (plain(press) && context.find_bar_open) {
                return KeyAction::close_find;
            }
            return std::nullopt;  // the page's, as in a browser
        case Key::letter_w:
        case Key::letter_q:
            // The explicit std::optional gives both branches a common type; a bare KeyAction and
            // std::nullopt have none.
            return ctrl_only(press) ? std::optional(KeyAction::close_window) : std::nullopt;
        case Key::f5:
            if (press.alt) {
                return std::nullopt;
            }
            return press.shift || press.ctrl ? KeyAction::reload_bypassing_cache
                                             : KeyAction::reload;
        case Key::letter_r:
            if (ctrl_only(press)) {
                return KeyAction::reload;
            }
            return ctrl_shift(press) ? std::optional(KeyAction::reload_bypassing_cache)
                                     : std::nullopt;
        case Key::left:
        case Key::right:
            if (!press.alt || press.ctrl || press.shift) {
                return std::nullopt;
            }
            return press.key == Key::left ? KeyAction::go_back : KeyAction::go_forward;
        case Key::letter_f:
            return ctrl_only(press) ? std::optional(KeyAction::open_find) : std::nullopt;
        case Key::f3:
            // F3 and Ctrl+G give their action whether or not the find bar is open; only Escape
            // depends on it.
            if (press.ctrl || press.alt) {
                return std::nullopt;
            }
            return press.shift ? KeyAction::find_previous : KeyAction::find_next;
        case Key::letter_g:
            if (ctrl_only(press)) {
                return KeyAction::find_next;
            }
            return ctrl_shift(press) ? std::optional(KeyAction::find_previous) : std::nullopt;
        case Key::letter_p:
            return ctrl_only(press) ? std::optional(KeyAction::print) : std::nullopt;
        case Key::plus:
        case Key::equal:
        case Key::minus:
        case Key::digit_0:
            return context.zoom_enabled ? zoom_action(press) : std::nullopt;
        case Key::other:
            return std::nullopt;
    }
    // The switch has no default, so that a compiler can warn of a Key without a case; this return
    // serves only values outside the enumeration.
    return std::nullopt;
}

}  // namespace

std::optional<KeyAction> window_action_for(const KeyPress& press, const KeyContext& context) {
    if (context.keys == WindowKeys::dismiss) {
        return press.key == Key::escape && plain(press) ? std::optional(KeyAction::close_window)
                                                        : std::nullopt;
    }
    return browser_action(press, context);
}

bool window_takes_first(const KeyPress& press, const KeyContext& context) {
    const auto action = window_action_for(press, context);
    if (action && !context.page_running) {
        return true;
    }
    // An empty optional equals none of these, so a key without an action stays the page's. With a
    // running page, the Escape that closes the find bar goes to the page first, while the Escape
    // of a dismiss window does not.
    return action == KeyAction::close_window || action == KeyAction::go_back ||
           action == KeyAction::go_forward;
}

double next_zoom_level(double current, bool zoom_in) {
    if (zoom_in) {
        // From 1.0 the first step above 1.001 is 1.1. A level of 1.0999 also counts as 1.1 and
        // goes on to 1.25; at 5.0 nothing is found and the level stays.
        const auto next = std::ranges::find_if(
            zoom_steps, [&](double step) { return step > current + zoom_step_tolerance; });
        return next == zoom_steps.end() ? zoom_steps.back() : *next;
    }
    // Searched from the top down, so the first match is the nearest lower step: 0.6 gives 0.5, and
    // 0.25 stays.
    const auto next = std::ranges::find_if(zoom_steps.rbegin(), zoom_steps.rend(), [&](double step) {
        return step < current - zoom_step_tolerance;
    });
    return next == zoom_steps.rend() ? zoom_steps.front() : *next;
}

}  // namespace brevix::shell
