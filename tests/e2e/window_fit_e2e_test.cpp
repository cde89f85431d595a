// Windows on screens too small for them: the real shell and the demo backend on displays of
// several sizes and scales, inspected through the X server. Every window must open wholly on
// the monitor it opens on, frame included. (Two monitors are not tried: Xvfb has one output,
// and GTK takes its monitors from outputs.)

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "harness/display_session.hpp"
#include "harness/shell_process.hpp"
#include "harness/wait.hpp"
#include "harness/x11_inspect.hpp"

namespace brevix::e2e {
namespace {

constexpr auto window_timeout = 60s;
constexpr Size splash_size{420, 280};

// The whole window, frame included, in the X server's pixels.
std::optional<Rect> outer_rect(X11Connection& x11, XWindowId window) {
    const auto inner = x11.inner_geometry(window);
    const auto frame = x11.frame_extents(window);
    if (!inner || !frame || frame->size() != 4) {
        return std::nullopt;
    }
    const auto left = static_cast<int>((*frame)[0]);
    const auto right = static_cast<int>((*frame)[1]);
    const auto top = static_cast<int>((*frame)[2]);
    const auto bottom = static_cast<int>((*frame)[3]);
    return Rect{inner->x - left, inner->y - top, inner->width + left + right,
                inner->height + top + bottom};
}

bool inside(const Rect& rect, const Rect& area) {
    return rect.x >= area.x && rect.y >= area.y && rect.x + rect.width <= area.x + area.width &&
           rect.y + rect.height <= area.y + area.height;
}

std::string describe(const Rect& rect) {
    std::ostringstream out;
    out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
    return out.str();
}

class WindowFitTest : public ::testing::Test {
protected:
    void start_display(int width, int height) {
        display_ = std::make_unique<DisplaySession>(DisplayOptions{.width = width, .height = height});
        x11_ = std::make_unique<X11Connection>(display_->name());
    }

    // Runs the shell until its main window has settled (mapped, framed and placed), and
    // gives that window.
    XWindowId open_main_window(ShellProcess& shell, int scale) {
        const int splash_width = splash_size.width * scale;
        std::optional<XWindowId> main;
        const bool seen = poll_until(window_timeout, [&] {
            for (const XWindowId window : x11_->client_windows_of(shell.pid())) {
                const auto inner = x11_->inner_geometry(window);
                if (x11_->is_viewable(window) && inner && inner->width != splash_width &&
                    x11_->frame_extents(window)) {
                    main = window;
                    return true;
                }
            }
            return false;
        });
        if (!seen) {
            ADD_FAILURE() << "no main window; standard error:\n" << shell.stderr_text();
            return 0;
        }
        // The frame is fitted once mapped: wait until the window has stopped changing.
        std::optional<Rect> last;
        poll_until(10s, [&] {
            const auto now = outer_rect(*x11_, *main);
            const bool settled = now && last && *now == *last;
            last = now;
            return settled;
        }, 300ms);
        return *main;
    }

    void expect_main_window_within(ShellProcess& shell, int scale, const Rect& area) {
        const XWindowId main = open_main_window(shell, scale);
        if (main == 0) {
            return;
        }
        const auto outer = outer_rect(*x11_, main);
        ASSERT_TRUE(outer);
        EXPECT_TRUE(inside(*outer, area))
            << "the main window with its frame is " << describe(*outer) << ", the monitor "
            << describe(area);
        // It fills the area on the side that had to give way, and cannot be made larger
        // than fits by its minimum.
        EXPECT_GE(outer->width, area.width - 2) << describe(*outer);
        const auto hints = x11_->normal_hints(main);
        ASSERT_TRUE(hints.min);
        const auto inner = x11_->inner_geometry(main);
        EXPECT_LE(hints.min->width, inner->width);
        EXPECT_LE(hints.min->height, inner->height);
    }

    std::unique_ptr<DisplaySession> display_;
    std::unique_ptr<X11Connection> x11_;
};

TEST_F(WindowFitTest, MainWindowFitsAtScaleTwoOn1920x1080) {
    start_display(1920, 1080);
    ShellInstall install;
    RunOptions options;
    options.environment.emplace_back("GDK_SCALE", "2");
    ShellProcess shell(install.shell_program(), *display_, options);
    expect_main_window_within(shell, 2, {0, 0, 1920, 1080});
}

// A screen lower than the minimum height: openbox shrinks a window larger than the screen
// only as far as its minimum allows, so the minimum must give way too.
TEST_F(WindowFitTest, MainWindowFitsAtScaleOneOn1024x600) {
    start_display(1024, 600);
    ShellInstall install;
    ShellProcess shell(install.shell_program(), *display_, RunOptions{});
    expect_main_window_within(shell, 1, {0, 0, 1024, 600});
}

}  // namespace
}  // namespace brevix::e2e
