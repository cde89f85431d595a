/*
 * Checks a window definition's logical sizes and does the arithmetic that turns them into pixels
 * and a position. Win32WebWindow::create runs the check before it makes a window, so the later
 * conversions start from bounded, finite numbers. Placement then scales those sizes by the
 * monitor's DPI and centres the framed result, while the opposite conversion recovers the inner
 * size when the DPI changes. The functions share no state and depend only on their arguments.
 */
#include "shell/win32/window_placement_win32.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace brevix::shell::win32 {

namespace {

// Windows refuses larger windows anyway; checked here so that the conversion cannot overflow.
constexpr double largest_logical_side = 100'000;

bool usable(double value, bool zero_allowed) {
    return std::isfinite(value) && value <= largest_logical_side &&
           (zero_allowed ? value >= 0 : value > 0);
}

Result<void> check_size(const LogicalSize& size, std::string_view what, bool zero_allowed) {
    if (!usable(size.width, zero_allowed) || !usable(size.height, zero_allowed)) {
        return fail("the " + std::string(what) + " " + std::to_string(size.width) + "x" +
                    std::to_string(size.height) + " is out of range");
    }
    return {};
}

}  // namespace

Result<LogicalGeometry> check_logical_geometry(const WindowConfig& config) {
    if (auto checked = check_size(config.inner_size, "inner size", false); !checked) {
        return std::unexpected(checked.error());
    }
    if (config.min_inner_size) {
        if (auto checked = check_size(*config.min_inner_size, "minimum size", true); !checked) {
            return std::unexpected(checked.error());
        }
    }
    if (config.max_inner_size) {
        if (auto checked = check_size(*config.max_inner_size, "maximum size", false); !checked) {
            return std::unexpected(checked.error());
        }
    }
    // Each axis is compared by itself, so a minimum of 500x900 fails against a maximum of 800x600.
    // The clamping below relies on this: with the limits in order, capping at the maximum cannot
    // undo the minimum.
    if (config.min_inner_size && config.max_inner_size &&
        (config.min_inner_size->width > config.max_inner_size->width ||
         config.min_inner_size->height > config.max_inner_size->height)) {
        return fail("the minimum size is larger than the maximum size");
    }
    LogicalGeometry geometry{config.inner_size, config.min_inner_size, config.max_inner_size};
    if (geometry.min_inner) {
        geometry.inner.width = std::max(geometry.inner.width, geometry.min_inner->width);
        geometry.inner.height = std::max(geometry.inner.height, geometry.min_inner->height);
    }
    if (geometry.max_inner) {
        geometry.inner.width = std::min(geometry.inner.width, geometry.max_inner->width);
        geometry.inner.height = std::min(geometry.inner.height, geometry.max_inner->height);
    }
    return geometry;
}

PhysicalSize to_physical(LogicalSize size, unsigned dpi) {
    // The cast keeps the fraction: 144 DPI gives 1.5, where integer division would give 1. A width
    // of 801 then becomes 1201.5, rounded to 1202.
    const double scale = static_cast<double>(dpi) / default_dpi;
    return {static_cast<int>(std::lround(size.width * scale)),
            static_cast<int>(std::lround(size.height * scale))};
}

LogicalSize to_logical(PhysicalSize size, unsigned dpi) {
    // A DPI of 0 counts as 96, so the scale is never zero as a divisor.
    const double scale = static_cast<double>(dpi != 0 ? dpi : default_dpi) / default_dpi;
    return {size.width / scale, size.height / scale};
}

PhysicalRect centred_in(PhysicalSize outer, const PhysicalRect& work_area) {
    // In a 1920 wide area, an 800 wide window starts 560 in; a 2000 wide one would get -40, raised
    // to 0.
    const int left = work_area.left + std::max(0, (work_area.width() - outer.width) / 2);
    const int top = work_area.top + std::max(0, (work_area.height() - outer.height) / 2);
    return {left, top, left + outer.width, top + outer.height};
}

}  // namespace brevix::shell::win32
