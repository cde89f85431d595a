// Where a window gives way to a monitor too small for it, and where it does not.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "shell/window_fit.hpp"

namespace brevix::shell {
namespace {

// The inner sizes are logical pixels, while the work area and the frame are device pixels, so the
// room for the content is (work_area - frame) / scale on each side.
struct FitCase {
    const char* what;
    LogicalSize inner;
    std::optional<LogicalSize> min_inner;
    LogicalSize work_area;  // device pixels
    LogicalSize frame;      // device pixels
    double scale;
    FittedSizes expected;
};

// Shared by both tests; the expected values below are worked out from these sizes.
constexpr LogicalSize main_inner{1360, 880};
constexpr LogicalSize main_min{960, 640};

TEST(FitToWorkArea, ShrinksOnlyTheSidesThatDoNotFit) {
    // At 150 % the width is (1920 - 24) / 1.5 = 1264 and the height (1032 - 45) / 1.5 = 658; both
    // still exceed the minimum, which stays. At scale 2 without a frame the height is 1080 / 2 =
    // 540, below the minimum of 640, so that side of the minimum drops to 540 as well. In the last
    // case 20 - 30 is negative, and the size is held at 1.
    const FitCase cases[] = {
        {"main window on a large screen", main_inner, main_min, {1920, 1040}, {8, 30}, 1,
         {main_inner, main_min, false}},
        {"exactly fits, frame included", main_inner, main_min, {1368, 910}, {8, 30}, 1,
         {main_inner, main_min, false}},
        {"one pixel too tall", main_inner, main_min, {1368, 909}, {8, 30}, 1,
         {{1360, 879}, main_min, true}},
        // GTK at scale 2 on 1920x1080: logical pixels throughout.
        {"scale 2 on 1920x1080, measured in logical pixels", main_inner, main_min, {960, 540},
         {8, 30}, 1, {{952, 510}, LogicalSize{952, 510}, true}},
        // Windows at 150 % on 1920x1080 with a 48-pixel task bar: device pixels, and a frame
        // that scales with the DPI.
        {"150 % on 1920x1080", main_inner, main_min, {1920, 1032}, {24, 45}, 1.5,
         {{1264, 658}, LogicalSize{960, 640}, true}},
        {"scale 2 on 1920x1080 in device pixels", main_inner, main_min, {1920, 1080}, {0, 0}, 2,
         {{960, 540}, LogicalSize{960, 540}, true}},
        {"only the width gives way", main_inner, main_min, {1280, 1024}, {8, 30}, 1,
         {{1272, 880}, main_min, true}},
        {"the minimum lowered on the side that needs it", main_inner, main_min, {1024, 600},
         {0, 0}, 1, {{1024, 600}, LogicalSize{960, 600}, true}},
        {"splash without a minimum on a tiny screen", {420, 280}, std::nullopt, {400, 240},
         {0, 0}, 1, {{400, 240}, std::nullopt, true}},
        {"work area smaller than the frame keeps one pixel", {420, 280}, std::nullopt, {20, 20},
         {30, 30}, 1, {{1, 1}, std::nullopt, true}},
    };
    for (const FitCase& c : cases) {
        const FittedSizes fitted =
            fit_to_work_area(c.inner, c.min_inner, c.work_area, c.frame, c.scale);
        EXPECT_EQ(fitted.shrunk, c.expected.shrunk) << c.what;
        EXPECT_DOUBLE_EQ(fitted.inner.width, c.expected.inner.width) << c.what;
        EXPECT_DOUBLE_EQ(fitted.inner.height, c.expected.inner.height) << c.what;
        // Ends the test on a mismatch, because the comparisons below dereference both optionals
        // after testing only the fitted one.
        ASSERT_EQ(fitted.min_inner.has_value(), c.expected.min_inner.has_value()) << c.what;
        if (fitted.min_inner) {
            // Compared with a tolerance of a few units in the last place, since the sizes come
            // from divisions by the scale.
            EXPECT_DOUBLE_EQ(fitted.min_inner->width, c.expected.min_inner->width) << c.what;
            EXPECT_DOUBLE_EQ(fitted.min_inner->height, c.expected.min_inner->height) << c.what;
        }
    }
}

// The fitted window, rounded to device pixels as windows are sized, never exceeds the area.
TEST(FitToWorkArea, FittedWindowStaysWithinTheAreaAtFractionalScales) {
    // Most of these combinations leave a fraction: side 700 less the frame width of 17 is 683,
    // which at scale 1.5 gives 455.33 logical pixels.
    for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 3.0}) {
        for (const double side : {599.0, 700.0, 1001.0, 1079.0}) {
            const LogicalSize area{side, side};
            const LogicalSize frame{17, 31};
            const FittedSizes fitted = fit_to_work_area(main_inner, main_min, area, frame, scale);
            // Only the content is scaled; the frame is in device pixels already and is added after
            // the rounding.
            const double outer_width = std::round(fitted.inner.width * scale) + frame.width;
            const double outer_height = std::round(fitted.inner.height * scale) + frame.height;
            EXPECT_LE(outer_width, area.width) << "scale " << scale << ", side " << side;
            EXPECT_LE(outer_height, area.height) << "scale " << scale << ", side " << side;
            // The lower bound catches a fit that wastes space. At scale 3 and side 700, rounding
            // 683 / 3 down to 227 would give 681 + 17 = 698, below the 699 required. The height
            // has no such bound, because it does not always shrink: at scale 1 and side 1079 there
            // is room for 1048, and the window keeps its 880.
            EXPECT_GE(outer_width, area.width - 1) << "scale " << scale << ", side " << side;
        }
    }
}

}  // namespace
}  // namespace brevix::shell
