/*
 * Polls the X server until the shell's windows reach a wanted state, and keeps evidence for
 * failures. Each colour check stores the picture it judged in last_picture_, which TearDown writes
 * out if the test failed.
 */
#include "window_test.hpp"

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>

#include "splash_page.hpp"
#include "wait.hpp"

namespace brevix::e2e {
namespace {

constexpr auto window_timeout = 60s;

}  // namespace

void WindowTest::TearDown() {
    if (HasFailure() && last_picture_) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Names of parameterised tests contain slashes, which would otherwise be taken as folders
        // in the file name.
        std::ranges::replace(name, '/', '_');
        last_picture_->write_ppm(name + ".ppm");
        std::cerr << "last picture of the window: " << name << ".ppm\n";
    }
}

std::vector<XWindowId> WindowTest::viewable_windows_of(pid_t pid) {
    auto windows = x11_.client_windows_of(pid);
    std::erase_if(windows, [&](XWindowId window) { return !x11_.is_viewable(window); });
    return windows;
}

void WindowTest::wait_for_main_window(ShellProcess& shell, XWindowId* main) {
    const bool seen = poll_until(
        window_timeout,
        [&] {
            const auto windows = viewable_windows_of(shell.pid());
            if (windows.size() != 1) {
                return false;
            }
            const auto geometry = x11_.inner_geometry(windows.front());
            *main = windows.front();
            // The splash can also be the only window, so a lone 420 by 280 window keeps the wait
            // going. *main is set before this check and may hold the splash's id after a timeout.
            return geometry && Size(geometry->width, geometry->height) != splash_window_size;
        },
        5ms);
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(seen) << "the main window did not replace the splash; the shell "
                      << (shell.running() ? "still runs" : "has ended") << ", standard error:\n"
                      << shell.stderr_text();
}

bool WindowTest::wait_for_backend_page(XWindowId window) {
    return wait_for_page_colour(window, demo_page_background);
}

bool WindowTest::wait_for_page_colour(XWindowId window, Rgb colour) {
    return poll_until(window_timeout, [&] {
        auto picture = x11_.capture(window);
        if (!picture) {
            return false;
        }
        int painted = 0;
        for (int y = 0; y < picture->height(); ++y) {
            for (int x = 0; x < picture->width(); ++x) {
                painted += picture->at(x, y).near(colour, 4);
            }
        }
        // Multiplying before dividing keeps the integer threshold exact enough: 420 by 280 gives
        // 117600 pixels, of which 105840 must match.
        const bool covered = painted >= picture->width() * picture->height() * 9 / 10;
        last_picture_ = std::move(picture);
        return covered;
    });
}

}  // namespace brevix::e2e
