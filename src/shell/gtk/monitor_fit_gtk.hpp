#pragma once
// Fitting a window to the monitor it opens on, with GDK's measures of that monitor and of the
// window manager's frame. The rule itself is fit_geometry_to_work_area's.

#include <gtk/gtk.h>

#include <optional>

#include <algorithm>

#include "shell/gtk/window_geometry_gtk.hpp"

namespace brevix::shell::gtk {

// Whether the program places its windows on `display` (X11); on Wayland the compositor does.
bool places_windows_itself(GdkDisplay* display);

// The work area of the monitor under the pointer, where GTK centres a new window on X11; the
// primary monitor's when the pointer cannot be found (Wayland: the only monitor's, if one).
std::optional<PixelSize> pointer_monitor_work_area(GdkDisplay* display);

// The work area of the monitor that the realized window `native` is on; nothing when GDK
// finds no monitor for it.
std::optional<GdkRectangle> window_monitor_work_area(GdkWindow* native);

// For a mapped window: shrinks it, and lowers its minimum size, where it does not fit its
// monitor's work area together with the frame the window manager gave it. Returns the size of
// the frame as a whole (window and frame), changed or not; nothing before the window exists.
std::optional<PixelSize> fit_framed_window(GtkWindow* window, WindowGeometry& geometry,
                                           const GdkRectangle& work_area);

// What GTK is told of a geometry's inner size and its minimum and maximum.
void apply_inner_size(GtkWindow* window, const WindowGeometry& geometry);

}  // namespace brevix::shell::gtk
