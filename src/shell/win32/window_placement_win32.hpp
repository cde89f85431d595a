#pragma once
// How a window definition's logical sizes become the physical pixels of one monitor, and where
// a centred window goes. Pure: it touches no window, so it can be checked at any DPI.

#include <optional>

#include "platform/result.hpp"
#include "shell/config.hpp"

namespace brevix::shell::win32 {

inline constexpr unsigned default_dpi = 96;

struct PhysicalSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// The logical sizes of a definition, checked: finite, positive (a minimum may be zero), not
// beyond what a window can be, and a minimum no larger than the maximum. The inner size is
// kept within the minimum and the maximum.
struct LogicalGeometry {
    LogicalSize inner;
    std::optional<LogicalSize> min_inner;
    std::optional<LogicalSize> max_inner;
};
Result<LogicalGeometry> check_logical_geometry(const WindowConfig& config);

// `size` in physical pixels at `dpi`, rounded to the nearest pixel.
PhysicalSize to_physical(LogicalSize size, unsigned dpi);

// `size` physical pixels at `dpi` in logical pixels.
LogicalSize to_logical(PhysicalSize size, unsigned dpi);

// The outer rectangle of a window of `outer` size centred on `work_area`, moved right and
// down where it is larger than the area so that its top-left corner (the title bar) stays
// reachable.
PhysicalRect centred_in(PhysicalSize outer, const PhysicalRect& work_area);

}  // namespace brevix::shell::win32
