#pragma once
// How a window definition's logical sizes and position become the whole-pixel values that
// GTK takes. GTK 3 measures in logical pixels already, so this is rounding, range checks and
// the choice between a fixed and a resizable window; it touches no window.

#include <optional>

#include "platform/result.hpp"
#include "shell/config.hpp"

namespace brevix::shell::gtk {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct WindowGeometry {
    PixelSize inner_size;     // kept within min_size and max_size
    bool fixed_size = false;  // not resizable
    std::optional<PixelSize> min_size;
    std::optional<PixelSize> max_size;
    bool centred = false;
    std::optional<PixelPoint> position;  // only when both x and y are given and not centred
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Fails on sizes that are not finite, not positive (a minimum may be zero), beyond what X11
// can show, or a minimum larger than the maximum.
Result<WindowGeometry> plan_window_geometry(const WindowConfig& config);

// The geometry shrunk where the window with its `frame` does not fit `work_area` (both in
// GTK's logical pixels), the minimum lowered to match; false when it already fits.
bool fit_geometry_to_work_area(WindowGeometry& geometry, PixelSize work_area, PixelSize frame);

}  // namespace brevix::shell::gtk
