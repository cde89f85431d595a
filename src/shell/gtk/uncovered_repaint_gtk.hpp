#pragma once
// Repainting a window's web view as a whole when the window system says part of the window
// was uncovered.

#include <gtk/gtk.h>

namespace brevix::shell::gtk {

// From the moment `toplevel` is realized, every part of it that the X server exposes (another
// window moved off it or closed above it) repaints all of `view`, which must live as long as
// `toplevel`'s native window. Nothing on Wayland, where the compositor keeps what was drawn.
void repaint_whole_view_when_uncovered(GtkWidget* toplevel, GtkWidget* view);

}  // namespace brevix::shell::gtk
