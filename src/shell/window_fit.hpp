#pragma once
// How a window's sizes give way on a monitor too small for them. A window whose inner size
// and frame do not fit the work area of the monitor it opens on would open partly off the
// screen, and its minimum size would keep the user from making it fit. Pure: the monitor is
// measured by the caller, so the rule can be checked at any size and scale.

#include <optional>

#include "shell/config.hpp"

namespace brevix::shell {

// Sizes in logical pixels, as in the window's definition.
struct FittedSizes {
    LogicalSize inner;
    std::optional<LogicalSize> min_inner;
    bool shrunk = false;  // some side had to give way
    friend bool operator==(const FittedSizes&, const FittedSizes&) = default;
};

// `work_area` and `frame` (what the window adds around its inner area) are in device pixels,
// `scale` device pixels to the logical pixel. Each side on which the window with its frame
// is larger than the work area shrinks to the work area less the frame, and a minimum size
// is lowered to that; every other size stays as it is.
FittedSizes fit_to_work_area(LogicalSize inner, std::optional<LogicalSize> min_inner,
                             LogicalSize work_area, LogicalSize frame, double scale);

}  // namespace brevix::shell
