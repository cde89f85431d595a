/*
 * Turns the sizes and position a window configuration asks for into whole pixels that GTK can
 * take, and later shrinks such a plan to a monitor's work area. Planning sends each number through
 * one range check and stops at the first bad one, whose message names the setting, so a caller
 * gets a complete geometry or an error. Fitting works on a finished plan in place and leaves the
 * arithmetic to fit_to_work_area, converting between pixel and logical sizes on the way in and
 * out.
 */
#include "shell/gtk/window_geometry_gtk.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "shell/window_fit.hpp"

namespace brevix::shell::gtk {

namespace {

// X11 window coordinates and sizes are 16-bit.
constexpr double largest_coordinate = 32767;

// The range is tested before rounding, so the cast to int cannot overflow, and NaN and infinities
// are refused first. With smallest 1, 0.6 fails although it would round to 1; 800.5 passes and
// becomes 801.
Result<int> to_pixels(double logical, double smallest, const char* what) {
    if (!std::isfinite(logical) || logical < smallest || logical > largest_coordinate) {
        std::ostringstream text;
        text << "invalid " << what << ": " << logical;
        return fail(text.str());
    }
    return static_cast<int>(std::lround(logical));
}

Result<PixelSize> to_pixel_size(const LogicalSize& size, double smallest, const char* what) {
    auto width = to_pixels(size.width, smallest, what);
    if (!width) {
        return std::unexpected(width.error());
    }
    auto height = to_pixels(size.height, smallest, what);
    if (!height) {
        return std::unexpected(height.error());
    }
    // A positive size below half a pixel would round to nothing.
    if (smallest > 0 && (*width == 0 || *height == 0)) {
        return fail(std::string("invalid ") + what + ": rounds to zero pixels");
    }
    return PixelSize{*width, *height};
}

// Keeps two kinds of nothing apart: an empty optional inside a successful result means no limit
// was configured, while an error means the limit was given but is invalid.
Result<std::optional<PixelSize>> to_optional_pixel_size(const std::optional<LogicalSize>& size,
                                                        double smallest, const char* what) {
    if (!size) {
        return std::optional<PixelSize>();
    }
    auto pixels = to_pixel_size(*size, smallest, what);
    if (!pixels) {
        return std::unexpected(pixels.error());
    }
    return std::optional<PixelSize>(*pixels);
}

}  // namespace

Result<WindowGeometry> plan_window_geometry(const WindowConfig& config) {
    WindowGeometry geometry;
    auto inner = to_pixel_size(config.inner_size, 1, "inner size");
    if (!inner) {
        return std::unexpected(inner.error());
    }
    auto min_size = to_optional_pixel_size(config.min_inner_size, 0, "minimum inner size");
    if (!min_size) {
        return std::unexpected(min_size.error());
    }
    auto max_size = to_optional_pixel_size(config.max_inner_size, 1, "maximum inner size");
    if (!max_size) {
        return std::unexpected(max_size.error());
    }
    // Compares the rounded sizes, so a minimum of 100.4 and a maximum of 100.3 both count as 100
    // and pass. Once this holds, the two clamps below cannot undo each other: an inner width of
    // 300 with limits 400 and 800 ends at 400.
    if (*min_size && *max_size &&
        ((*min_size)->width > (*max_size)->width || (*min_size)->height > (*max_size)->height)) {
        return fail("the minimum inner size is larger than the maximum inner size");
    }
    // The window manager would clamp the first size anyway; doing it here keeps the size
    // the window reports from the start the one it really has.
    if (*min_size) {
        inner->width = std::max(inner->width, (*min_size)->width);
        inner->height = std::max(inner->height, (*min_size)->height);
    }
    if (*max_size) {
        inner->width = std::min(inner->width, (*max_size)->width);
        inner->height = std::min(inner->height, (*max_size)->height);
    }
    geometry.inner_size = *inner;
    geometry.min_size = *min_size;
    geometry.max_size = *max_size;
    geometry.fixed_size = !config.resizable;
    geometry.centred = config.center;
    // A position counts only when both coordinates are given and centring is off; otherwise it
    // stays unset and the coordinates are not even checked. Negative values are valid here.
    if (!config.center && config.x && config.y) {
        auto x = to_pixels(*config.x, -largest_coordinate, "x position");
        if (!x) {
            return std::unexpected(x.error());
        }
        auto y = to_pixels(*config.y, -largest_coordinate, "y position");
        if (!y) {
            return std::unexpected(y.error());
        }
        geometry.position = PixelPoint{*x, *y};
    }
    return geometry;
}

bool fit_geometry_to_work_area(WindowGeometry& geometry, PixelSize work_area, PixelSize frame) {
    const auto logical = [](PixelSize size) {
        return LogicalSize{static_cast<double>(size.width), static_cast<double>(size.height)};
    };
    // The cast drops any fraction, so a fitted side of 700.8 becomes 700 and does not round up
    // past the space it was fitted to.
    const auto pixels = [](LogicalSize size) {
        return PixelSize{static_cast<int>(size.width), static_cast<int>(size.height)};
    };
    std::optional<LogicalSize> min_size;
    if (geometry.min_size) {
        min_size = logical(*geometry.min_size);
    }
    // GTK's pixels are logical already: the scale is GDK's business.
    const FittedSizes fitted = fit_to_work_area(logical(geometry.inner_size), min_size,
                                                logical(work_area), logical(frame), 1);
    // False means the geometry is untouched. On true, the inner size has been replaced, and the
    // minimum too if the fit returned one; the maximum and the position stay as planned.
    if (!fitted.shrunk) {
        return false;
    }
    geometry.inner_size = pixels(fitted.inner);
    if (fitted.min_inner) {
        geometry.min_size = pixels(*fitted.min_inner);
    }
    return true;
}

}  // namespace brevix::shell::gtk
