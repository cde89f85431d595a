/*
 * Measures the monitor a window opens on and applies a WindowGeometry to a GTK window. Before a
 * native window exists, only the pointer or the display's monitors can tell the work area;
 * afterwards the window itself leads to its monitor. fit_framed_window then measures the real
 * frame, has the shared rule adjust the caller's geometry, and passes a changed one back through
 * apply_inner_size. No state is kept between calls.
 */
#include "shell/gtk/monitor_fit_gtk.hpp"

#include <gdk/gdkx.h>

namespace brevix::shell::gtk {

bool places_windows_itself(GdkDisplay* display) {
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

std::optional<PixelSize> pointer_monitor_work_area(GdkDisplay* display) {
    if (display == nullptr) {
        return std::nullopt;
    }
    GdkMonitor* monitor = nullptr;
    // Only X11 tells where the pointer is; a compositor without input devices has no seat.
    GdkSeat* seat =
        places_windows_itself(display) ? gdk_display_get_default_seat(display) : nullptr;
    if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
        int x = 0;
        int y = 0;
        // The position comes in root window coordinates, the same space in which the monitor is
        // looked up next.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    // Wayland names no primary monitor; with one alone there is no doubt where the window goes.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) == 1) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // An empty area counts as unknown, so a caller that gets a size can rely on both sides being
    // positive.
    if (area.width <= 0 || area.height <= 0) {
        return std::nullopt;
    }
    return PixelSize{area.width, area.height};
}

void apply_inner_size(GtkWindow* window, const WindowGeometry& geometry) {
    if (geometry.fixed_size) {
        // GTK gives a window that cannot be resized its requested size and ignores the
        // default size.
        gtk_widget_set_size_request(GTK_WIDGET(window), geometry.inner_size.width,
                                    geometry.inner_size.height);
    } else if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        // The default size counts only until a window is first shown, so a realized one has to be
        // resized explicitly.
        gtk_window_resize(window, geometry.inner_size.width, geometry.inner_size.height);
    } else {
        gtk_window_set_default_size(window, geometry.inner_size.width, geometry.inner_size.height);
    }
    GdkGeometry hints{};
    int mask = 0;
    if (geometry.min_size) {
        hints.min_width = geometry.min_size->width;
        hints.min_height = geometry.min_size->height;
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (geometry.max_size) {
        hints.max_width = geometry.max_size->width;
        hints.max_height = geometry.max_size->height;
        mask |= GDK_HINT_MAX_SIZE;
    }
    // GTK reads only the fields named in the mask. Without either limit the call is skipped, which
    // leaves hints from an earlier call in force.
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(mask));
    }
}

std::optional<PixelSize> fit_framed_window(GtkWindow* window, WindowGeometry& geometry,
                                           const GdkRectangle& work_area) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native == nullptr) {
        return std::nullopt;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    // What the frame adds on both sides together: a 1010x640 frame around a 1000x600 window gives
    // 10x40. Clamped at zero, so a frame reported smaller than its window never yields a negative
    // border.
    const PixelSize border{std::max(0, frame.width - gdk_window_get_width(native)),
                           std::max(0, frame.height - gdk_window_get_height(native))};
    if (!fit_geometry_to_work_area(geometry, {work_area.width, work_area.height}, border)) {
        return PixelSize{frame.width, frame.height};
    }
    apply_inner_size(window, geometry);
    // Computed from the new geometry, because the extents measured above predate the resize.
    return PixelSize{geometry.inner_size.width + border.width,
                     geometry.inner_size.height + border.height};
}

std::optional<GdkRectangle> window_monitor_work_area(GdkWindow* native) {
    GdkMonitor* monitor =
        native ? gdk_display_get_monitor_at_window(gdk_window_get_display(native), native)
               : nullptr;
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace brevix::shell::gtk
