/*
 * Decides whether a page's request for a new window is granted, and gives the settings and place
 * of the window it gets. The three public functions share no state and do not call each other:
 * decide_new_window leans on the main-frame navigation rule, popout_config strips the opener's
 * size and place from a copy of its settings, and place_popout works out both from the request,
 * the opener's frame and the work area.
 */
#include "shell/popout_windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/navigation_rule.hpp"
#include "shell/window_fit.hpp"

namespace brevix::shell {

NewWindowRequest decide_new_window(std::string_view target, std::string_view window_address) {
    if (target.empty()) {
        return NewWindowRequest::open_popout;
    }
    switch (decide_main_frame_navigation(target, window_address)) {
        case MainFrameNavigation::stay:
            return NewWindowRequest::open_popout;
        case MainFrameNavigation::open_outside:
            return NewWindowRequest::open_outside;
        case MainFrameNavigation::refuse:
            break;
    }
    return NewWindowRequest::refuse;
}

WindowConfig popout_config(const WindowConfig& opener, std::string label) {
    // Everything starts as the opener's, so a setting that must not pass to pop-outs needs a line
    // of its own below.
    WindowConfig config = opener;
    config.label = std::move(label);
    config.inner_size = default_popout_size;
    config.min_inner_size.reset();
    config.max_inner_size.reset();
    config.x.reset();
    config.y.reset();
    config.center = false;
    config.resizable = true;
    config.decorations = true;
    config.visible = true;
    config.maximized = false;
    config.fullscreen = false;
    config.always_on_top = false;
    config.always_on_bottom = false;
    config.skip_taskbar = false;
    config.create_at_start = false;
    return config;
}

namespace {

double asked_side(std::optional<double> asked, double otherwise) {
    // NaN and infinities count as not asked. A finite 40.6 is rounded to 41 and then raised to
    // 100.
    if (!asked || !std::isfinite(*asked)) {
        return otherwise;
    }
    return std::max(smallest_popout_side, std::round(*asked));
}

// The frame's start on one axis, kept so that the whole frame lies within the area when it
// can; an area too small for it gets the frame at its start.
double within(double start, double length, double area_start, double area_length) {
    return std::max(area_start, std::min(start, area_start + area_length - length));
}

}  // namespace

PopoutPlacement place_popout(const PopoutFeatures& asked, ScreenArea opener_frame,
                             ScreenArea work_area, LogicalSize frame) {
    const LogicalSize wanted{asked_side(asked.width, default_popout_size.width),
                             asked_side(asked.height, default_popout_size.height)};
    const LogicalSize inner =
        fit_to_work_area(wanted, std::nullopt, {work_area.width, work_area.height}, frame, 1)
            .inner;
    const double outer_width = inner.width + frame.width;
    const double outer_height = inner.height + frame.height;

    const auto finite = [](std::optional<double> value) {
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    double x = 0;
    double y = 0;
    // One given side is enough to turn the cascade off: x = 50 alone leaves y at the opener's.
    if (finite(asked.x) || finite(asked.y)) {
        x = finite(asked.x).value_or(opener_frame.x);
        y = finite(asked.y).value_or(opener_frame.y);
    } else {
        x = opener_frame.x + popout_cascade_step;
        y = opener_frame.y + popout_cascade_step;
        // A cascade that runs off the work area starts again at its edge.
        if (x + outer_width > work_area.x + work_area.width) {
            // An opener at x = 1000 cascades to 1032; an outer width of 960 then ends at 1992,
            // past an area from 0 to 1920, so x becomes 0 while y may keep its step.
            x = work_area.x;
        }
        if (y + outer_height > work_area.y + work_area.height) {
            y = work_area.y;
        }
    }
    // Rounding comes before the clamp, so it cannot push the frame out of the area.
    return {inner, within(std::round(x), outer_width, work_area.x, work_area.width),
            within(std::round(y), outer_height, work_area.y, work_area.height)};
}

}  // namespace brevix::shell
