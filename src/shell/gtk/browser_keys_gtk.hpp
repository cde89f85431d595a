#pragma once
// The keyboard and mouse of one window beyond what its page does with them: the page gets
// a key first, and the window acts only on keys that the page left alone (WebKit hands those
// back to the toplevel), but for the few that window_takes_first names. Browsing windows also take the mouse's back and forward
// buttons and, where zoom is on, Ctrl with the wheel.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/browser_keys.hpp"
#include "shell/config.hpp"

namespace brevix::shell::gtk {

class FindBar;

// The window's name for a GDK key value (lower and upper case alike).
[[nodiscard]] Key key_for_keyval(guint keyval);

class WindowKeyboard {
public:
    // `find_bar` may be null: such a window has no find.
    WindowKeyboard(GtkWindow* toplevel, WebKitWebView* view, WindowKeys keys, bool zoom_enabled,
                   FindBar* find_bar);
    ~WindowKeyboard();
    WindowKeyboard(const WindowKeyboard&) = delete;
    WindowKeyboard& operator=(const WindowKeyboard&) = delete;

    // Whether the page has a process now; without one, the window takes its keys first.
    void set_page_running(bool running) { page_running_ = running; }

private:
    // May destroy the window, and this object with it: nothing may follow it.
    void carry_out(KeyAction action);
    void zoom(KeyAction action);
    [[nodiscard]] KeyPress press_of(const GdkEventKey& event) const;
    [[nodiscard]] KeyContext context() const;

    // Before the page: the ways out, and keys that the web engine would not give back.
    static gboolean on_key_press_first(GtkWidget* widget, GdkEventKey* event, gpointer self);
    // After the page, when it left the key alone.
    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);

    GtkWindow* toplevel_;   // both outlive this object: the window holds them
    WebKitWebView* view_;
    WindowKeys keys_;
    bool zoom_enabled_;
    FindBar* find_bar_;
    double smooth_scroll_ = 0;
    bool page_running_ = true;  // touchpad scrolling not yet a whole zoom step
};

}  // namespace brevix::shell::gtk
