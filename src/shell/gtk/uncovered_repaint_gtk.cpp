#include "shell/gtk/uncovered_repaint_gtk.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace brevix::shell::gtk {

namespace {

// Drawing in software, the engine keeps the page's picture in this process. A view without
// one yet (its first page is still on the way) asks its web process for it whenever it is
// drawn, and waits a while. When the picture comes while only part of the view is being
// drawn, as when the splash closes above the new main window, the engine fills that part and
// asks for no repaint of the rest, which keeps the window's bare background until something
// else repaints it: on a busy machine, a grey main window with the page only where the
// splash was. Exposes are rare, and a whole repaint from a picture that exists is a copy.
GdkFilterReturn on_native_event(GdkXEvent* native_event, GdkEvent*, gpointer view) {
    if (static_cast<XEvent*>(native_event)->type == Expose) {
        // Joins the exposed part in the same frame, so the view is drawn once, as a whole.
        gtk_widget_queue_draw(static_cast<GtkWidget*>(view));
    }
    return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* toplevel, gpointer view) {
    // The filter goes with the native window when GTK destroys it.
    gdk_window_add_filter(gtk_widget_get_window(toplevel), on_native_event, view);
}

}  // namespace

void repaint_whole_view_when_uncovered(GtkWidget* toplevel, GtkWidget* view) {
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(toplevel))) {
        return;
    }
    g_signal_connect(toplevel, "realize", G_CALLBACK(on_realize), view);
}

}  // namespace brevix::shell::gtk
