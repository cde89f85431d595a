/*
 * Turns a Win32 key code and its modifiers into a KeyPress and lets the shell's window_action_for
 * decide what it does. The two predicates differ only in the actions they accept, so a key binding
 * changes there and not here. A key needs a case in the switch before any binding can tell it from
 * the others.
 */
#include "shell/win32/browser_keys_win32.hpp"

namespace brevix::shell::win32 {

Key key_for_virtual_key(UINT virtual_key) {
    switch (virtual_key) {
        case VK_ESCAPE:
            return Key::escape;
        case VK_F3:
            return Key::f3;
        case VK_F5:
            return Key::f5;
        // Letter and digit virtual-key codes equal the upper-case ASCII characters, with or
        // without Shift.
        case 'F':
            return Key::letter_f;
        case 'G':
            return Key::letter_g;
        case 'P':
            return Key::letter_p;
        case 'Q':
            return Key::letter_q;
        case 'R':
            return Key::letter_r;
        case 'W':
            return Key::letter_w;
        case VK_OEM_PLUS:  // "=" and "+" on most layouts
        case VK_ADD:
            return Key::plus;
        case VK_OEM_MINUS:
        case VK_SUBTRACT:
            return Key::minus;
        case '0':
        // The keypad sends this code only while Num Lock is on; otherwise the key falls to
        // Key::other.
        case VK_NUMPAD0:
            return Key::digit_0;
        case VK_LEFT:
            return Key::left;
        case VK_RIGHT:
            return Key::right;
        default:
            return Key::other;
    }
}

bool key_closes_window(UINT virtual_key, bool ctrl, bool shift, bool alt, WindowKeys keys) {
    const KeyPress press{
        .key = key_for_virtual_key(virtual_key), .ctrl = ctrl, .shift = shift, .alt = alt};
    return window_action_for(press, KeyContext{.keys = keys}) == KeyAction::close_window;
}

bool key_reloads_page(UINT virtual_key, bool ctrl, bool shift, bool alt, WindowKeys keys) {
    const KeyPress press{
        .key = key_for_virtual_key(virtual_key), .ctrl = ctrl, .shift = shift, .alt = alt};
    const auto action = window_action_for(press, KeyContext{.keys = keys});
    // Both kinds of reload count, so a caller cannot tell from the result whether the cache is
    // bypassed.
    return action == KeyAction::reload || action == KeyAction::reload_bypassing_cache;
}

}  // namespace brevix::shell::win32
