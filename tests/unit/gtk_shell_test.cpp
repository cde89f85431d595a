// The decisions of the GTK window shell that need no window: geometry, the data folder and
// the addresses of the program's own pages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "builtin_config.hpp"
#include "shell/gtk/asset_scheme_gtk.hpp"
#include "shell/gtk/data_dir_gtk.hpp"
#include "shell/gtk/window_geometry_gtk.hpp"
#include "product/main_window/main_window.hpp"

namespace brevix::shell::gtk {
namespace {

// The splash plan comes from the built-in configuration and the main window's plan from
// main_window_config, so a changed size in either place has to be changed here too.
TEST(GtkWindowGeometry, SplashIsFixedAndCentredMainKeepsItsMinimum) {
    const auto context = make_builtin_context();
    ASSERT_TRUE(context);
    // Takes the splash to be the first configured window; at() throws on an empty list, so a
    // configuration without windows fails the test and is not read past its end.
    const auto splash = plan_window_geometry(context->config.windows.at(0));
    ASSERT_TRUE(splash) << splash.error().message;
    EXPECT_EQ(splash->inner_size, (PixelSize{420, 280}));
    EXPECT_TRUE(splash->fixed_size);
    EXPECT_TRUE(splash->centred);
    EXPECT_FALSE(splash->position);

    const auto main = plan_window_geometry(main_window_config(8080));
    ASSERT_TRUE(main) << main.error().message;
    EXPECT_EQ(main->inner_size, (PixelSize{1360, 880}));
    EXPECT_FALSE(main->fixed_size);
    // Only a minimum is configured, so the plan carries 960 by 640 through and leaves the maximum
    // empty.
    EXPECT_EQ(main->min_size, (PixelSize{960, 640}));
    EXPECT_FALSE(main->max_size);
    EXPECT_TRUE(main->centred);
}

TEST(GtkWindowGeometry, RefusesSizesNoWindowCanHave) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        WindowConfig config;
    };
    WindowConfig base;
    const Case cases[] = {
        {"NaN width",
         [&] {
             // NaN compares false with every number, so a check such as width <= 0 alone would let
             // it through.
             auto c = base;
             c.inner_size = {nan, 600};
             return c;
         }()},
        {"infinite height",
         [&] {
             auto c = base;
             c.inner_size = {800, inf};
             return c;
         }()},
        {"zero size",
         [&] {
             auto c = base;
             c.inner_size = {0, 0};
             return c;
         }()},
        {"negative width",
         [&] {
             auto c = base;
             c.inner_size = {-1, 600};
             return c;
         }()},
        {"minimum above maximum",
         [&] {
             // Each limit is a possible size by itself; only the pair contradicts, 900 over 800
             // and 700 over 600.
             auto c = base;
             c.min_inner_size = LogicalSize{900, 700};
             c.max_inner_size = LogicalSize{800, 600};
             return c;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(plan_window_geometry(c.config)) << c.what;
    }
}

// A relative data home counts as unset, as the empty one does: both lead to .local/share under the
// home folder. With neither variable usable there is no folder to name, which is an error and not
// a path relative to the working directory.
TEST(GtkWebDataDir, FollowsTheXdgDataHomeAndFallsBackToHome) {
    struct Case {
        const char* xdg_data_home;
        const char* home;
        const char* expected;  // nullptr: an error
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data/com.halvern.brevix"},
        {"", "/home/u", "/home/u/.local/share/com.halvern.brevix"},
        {"relative/dir", "/home/u", "/home/u/.local/share/com.halvern.brevix"},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto dir = web_data_dir_for("com.halvern.brevix", c.xdg_data_home, c.home);
        if (c.expected == nullptr) {
            EXPECT_FALSE(dir) << c.xdg_data_home << " | " << c.home;
        } else {
            ASSERT_TRUE(dir) << dir.error().message;
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
    // The identifier becomes one folder name below the data home, so it may not be empty, climb up
    // or hold either kind of slash. Both folders passed here are usable, which leaves the
    // identifier as the reason for the refusal.
    for (const char* identifier : {"", "..", "a/b", "a\\b"}) {
        EXPECT_FALSE(web_data_dir_for(identifier, "/data", "/home/u")) << identifier;
    }
}

}  // namespace
}  // namespace brevix::shell::gtk
