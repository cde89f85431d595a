#pragma once
// The fixture of tests that look at the shell's windows on the display of their test program.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <vector>

#include "display_session.hpp"
#include "shell_process.hpp"
#include "x11_inspect.hpp"

namespace brevix::e2e {

// The demo backend's page fills the window with this colour.
inline constexpr Rgb demo_page_background = Rgb::from_hex(0xdcefe3);

class WindowTest : public ::testing::Test {
protected:
    // Leaves the last picture of a failed test beside its output, to see what went wrong.
    void TearDown() override;

    [[nodiscard]] std::vector<XWindowId> viewable_windows_of(pid_t pid);
    // The main window, once the splash has made way for it: the one window left, and not of
    // the splash's size.
    void wait_for_main_window(ShellProcess& shell, XWindowId* main);
    // Waits until the demo backend's page covers nearly all of `window`.
    [[nodiscard]] bool wait_for_backend_page(XWindowId window);
    // Waits until `colour` covers nearly all of `window`.
    [[nodiscard]] bool wait_for_page_colour(XWindowId window, Rgb colour);

    DisplaySession& display_ = DisplayEnvironment::session();
    X11Connection x11_{display_.name()};
    std::optional<Image> last_picture_;
};

}  // namespace brevix::e2e
