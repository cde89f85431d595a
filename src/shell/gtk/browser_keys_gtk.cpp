/*
 * Turns key presses, side mouse buttons and Ctrl with the wheel into actions on one window and its
 * web view. A key press can arrive twice, once before the page and once after it; both handlers
 * build a KeyPress and a KeyContext, let the shared key rules pick the action and pass it to
 * carry_out. Mouse buttons join at carry_out, while the wheel goes straight to zoom. The GTK
 * handlers hold a bare pointer to the WindowKeyboard, so its destructor has to disconnect them
 * while the toplevel and view still exist.
 */
#include "shell/gtk/browser_keys_gtk.hpp"

#include <cmath>

#include "shell/gtk/find_bar_gtk.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// X's numbering of the mouse's side buttons.
constexpr guint back_button = 8;
constexpr guint forward_button = 9;

// Masking with these drops Caps Lock, Num Lock and pressed mouse buttons from an event's state, so
// that a lock left on does not defeat the exact comparison in on_scroll.
constexpr GdkModifierType modifiers_of_interest =
    GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);

}  // namespace

Key key_for_keyval(guint keyval) {
    // Lowering the value first makes "F" and "f" one key; whether Shift was held travels
    // separately in KeyPress. The keypad needs its own values because Num Lock decides whether a
    // key there sends KP_Left or a digit.
    switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_Escape:
            return Key::escape;
        case GDK_KEY_F3:
            return Key::f3;
        case GDK_KEY_F5:
            return Key::f5;
        case GDK_KEY_f:
            return Key::letter_f;
        case GDK_KEY_g:
            return Key::letter_g;
        case GDK_KEY_p:
            return Key::letter_p;
        case GDK_KEY_q:
            return Key::letter_q;
        case GDK_KEY_r:
            return Key::letter_r;
        case GDK_KEY_w:
            return Key::letter_w;
        case GDK_KEY_plus:
        case GDK_KEY_KP_Add:
            return Key::plus;
        case GDK_KEY_equal:
            return Key::equal;
        case GDK_KEY_minus:
        case GDK_KEY_KP_Subtract:
            return Key::minus;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
            return Key::digit_0;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return Key::left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return Key::right;
        default:
            return Key::other;
    }
}

WindowKeyboard::WindowKeyboard(GtkWindow* toplevel, WebKitWebView* view, WindowKeys keys,
                               bool zoom_enabled, FindBar* find_bar)
    : toplevel_(toplevel), view_(view), keys_(keys), zoom_enabled_(zoom_enabled),
      find_bar_(find_bar) {
    // After GTK's own handler, which hands the key to the focused widget: the web view takes
    // every key for its page and gives the toplevel again only those the page did not handle.
    g_signal_connect_after(toplevel, "key-press-event", G_CALLBACK(on_key_press), this);
    // A plain connection runs before GTK's own key handler whatever the order of these two calls.
    // Returning TRUE from it ends the emission, so neither the page nor on_key_press sees that
    // key.
    g_signal_connect(toplevel, "key-press-event", G_CALLBACK(on_key_press_first), this);
    if (keys == WindowKeys::browser) {
        // Before the web view's own handlers: the page never sees these as its own.
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), this);
    }
}

WindowKeyboard::~WindowKeyboard() {
    // Matching on the data pointer removes every handler connected with this object, and does
    // nothing on a view that got none because the window is not a browsing one.
    g_signal_handlers_disconnect_by_data(toplevel_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
}

KeyPress WindowKeyboard::press_of(const GdkEventKey& event) const {
    const auto state = GdkModifierType(event.state & modifiers_of_interest);
    KeyPress press{.key = key_for_keyval(event.keyval),
                   .ctrl = (state & GDK_CONTROL_MASK) != 0,
                   .shift = (state & GDK_SHIFT_MASK) != 0,
                   .alt = (state & GDK_MOD1_MASK) != 0};
    if (press.key == Key::other && (press.ctrl || press.alt)) {
        // With a layout of another script (Cyrillic, Greek) Ctrl+F types no "f": the key is
        // taken by its place, as the first layout names it, as browsers do.
        guint first_layout_keyval = 0;
        GdkKeymap* keymap =
            gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(toplevel_)));
        // Group 0 is the first layout. With a Cyrillic layout active, Ctrl and the key in the
        // place of "f" first gives Key::other, then translates to GDK_KEY_f and becomes letter_f.
        // A key already recognised keeps its own meaning, and text typed without Ctrl or Alt never
        // gets here.
        if (gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode,
                                                GdkModifierType(event.state), 0,
                                                &first_layout_keyval, nullptr, nullptr,
                                                nullptr)) {
            press.key = key_for_keyval(first_layout_keyval);
        }
    }
    return press;
}

KeyContext WindowKeyboard::context() const {
    // Built anew for each key press, since the find bar may open or close and the page's process
    // may come or go between two of them.
    return KeyContext{
        .keys = keys_,
        .zoom_enabled = zoom_enabled_,
        .find_bar_open = find_bar_ != nullptr && find_bar_->is_open(),
        .page_running = page_running_,
    };
}

gboolean WindowKeyboard::on_key_press_first(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* keyboard = static_cast<WindowKeyboard*>(self);
    const KeyPress press = keyboard->press_of(*event);
    const KeyContext context = keyboard->context();
    if (!window_takes_first(press, context)) {
        return FALSE;
    }
    // The dereference relies on window_takes_first accepting only presses for which
    // window_action_for has an action. As carry_out may destroy the keyboard, only the constant
    // return may come after it.
    keyboard->carry_out(*window_action_for(press, context));
    return TRUE;
}

gboolean WindowKeyboard::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* keyboard = static_cast<WindowKeyboard*>(self);
    const auto action = window_action_for(keyboard->press_of(*event), keyboard->context());
    if (!action) {
        return FALSE;
    }
    keyboard->carry_out(*action);
    return TRUE;
}

void WindowKeyboard::carry_out(KeyAction action) {
    switch (action) {
        case KeyAction::close_window:
            // The user's close: the window's delete-event handlers may still keep it.
            gtk_window_close(toplevel_);
            return;
        case KeyAction::reload:
            webkit_web_view_reload(view_);
            return;
        case KeyAction::reload_bypassing_cache:
            webkit_web_view_reload_bypass_cache(view_);
            return;
        case KeyAction::go_back:
            if (webkit_web_view_can_go_back(view_)) {
                webkit_web_view_go_back(view_);
            }
            return;
        case KeyAction::go_forward:
            if (webkit_web_view_can_go_forward(view_)) {
                webkit_web_view_go_forward(view_);
            }
            return;
        case KeyAction::open_find:
        case KeyAction::find_next:
        case KeyAction::find_previous:
        case KeyAction::close_find:
            // Without a find bar the action does nothing, yet the key still counts as handled
            // because the callers return TRUE.
            if (find_bar_ == nullptr) {
                return;
            }
            if (action == KeyAction::open_find) {
                find_bar_->open();
            } else if (action == KeyAction::find_next) {
                find_bar_->find_next();
            } else if (action == KeyAction::find_previous) {
                find_bar_->find_previous();
            } else {
                find_bar_->close();
            }
            return;
        case KeyAction::print: {
            // The local reference keeps the operation alive through the nested loop and is
            // released without touching this object, which may no longer exist by then.
            const GObjectRef<WebKitPrintOperation> operation(webkit_print_operation_new(view_));
            // Runs the dialog in a loop of its own; the window may be gone when it returns.
            webkit_print_operation_run_dialog(operation.get(), toplevel_);
            return;
        }
        case KeyAction::zoom_in:
        case KeyAction::zoom_out:
        case KeyAction::zoom_reset:
            zoom(action);
            return;
    }
}

void WindowKeyboard::zoom(KeyAction action) {
    if (!zoom_enabled_) {
        return;
    }
    const double current = webkit_web_view_get_zoom_level(view_);
    const double level = action == KeyAction::zoom_reset
                             ? 1.0
                             : next_zoom_level(current, action == KeyAction::zoom_in);
    webkit_web_view_set_zoom_level(view_, level);
}

gboolean WindowKeyboard::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    // GDK reports a double click as ordinary presses plus a GDK_2BUTTON_PRESS; counting that one
    // too would move through the history once too often.
    if (event->type != GDK_BUTTON_PRESS ||
        (event->button != back_button && event->button != forward_button)) {
        return FALSE;
    }
    static_cast<WindowKeyboard*>(self)->carry_out(event->button == back_button
                                                      ? KeyAction::go_back
                                                      : KeyAction::go_forward);
    return TRUE;
}

gboolean WindowKeyboard::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    auto* keyboard = static_cast<WindowKeyboard*>(self);
    const auto state = GdkModifierType(event->state & modifiers_of_interest);
    // Checked here as well as in zoom so that the page receives the event when zoom is off. The
    // match is exact: Ctrl with Shift or Alt is also left to the page.
    if (!keyboard->zoom_enabled_ || state != GDK_CONTROL_MASK) {
        return FALSE;
    }
    double steps = 0;  // negative: towards the user, zooming in
    if (event->direction == GDK_SCROLL_UP) {
        steps = -1;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        steps = 1;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        // Touchpads send fractions of a step, which add up across events. Three deltas of -0.4
        // give sums of -0.4, -0.8 and -1.2; the third truncates to -1, zooms in once and leaves
        // -0.2 for the next event. Truncating towards zero treats both directions alike.
        keyboard->smooth_scroll_ += event->delta_y;
        steps = std::trunc(keyboard->smooth_scroll_);
        keyboard->smooth_scroll_ -= steps;
    } else {
        return FALSE;  // sideways: the page's
    }
    // The count is whole here, so both loops end exactly at 0. Each pass reads the level that the
    // previous one set; an event that adds up to no step is still consumed, which keeps the page
    // from scrolling under Ctrl.
    for (; steps < 0; ++steps) {
        keyboard->zoom(KeyAction::zoom_in);
    }
    for (; steps > 0; --steps) {
        keyboard->zoom(KeyAction::zoom_out);
    }
    return TRUE;
}

}  // namespace brevix::shell::gtk
