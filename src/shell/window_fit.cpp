#include "shell/window_fit.hpp"

#include <algorithm>
#include <cmath>

namespace brevix::shell {

namespace {

// The logical length, rounded to whole device pixels the way windows are sized, that
// leaves room for the frame; never below one device pixel.
double fitted_side(double inner, double available_device_pixels, double frame, double scale,
                   bool& shrunk) {
    const double outer = std::round(inner * scale) + frame;
    if (outer <= available_device_pixels) {
        return inner;
    }
    shrunk = true;
    return std::max(1.0, std::floor(available_device_pixels - frame)) / scale;
}

}  // namespace

FittedSizes fit_to_work_area(LogicalSize inner, std::optional<LogicalSize> min_inner,
                             LogicalSize work_area, LogicalSize frame, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) {
        scale = 1;
    }
    FittedSizes fitted{inner, min_inner};
    fitted.inner.width = fitted_side(inner.width, work_area.width, frame.width, scale, fitted.shrunk);
    fitted.inner.height =
        fitted_side(inner.height, work_area.height, frame.height, scale, fitted.shrunk);
    if (fitted.min_inner) {
        fitted.min_inner->width = std::min(fitted.min_inner->width, fitted.inner.width);
        fitted.min_inner->height = std::min(fitted.min_inner->height, fitted.inner.height);
    }
    return fitted;
}

}  // namespace brevix::shell
