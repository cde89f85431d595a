#pragma once
// Monitors of one X screen, set through RandR 1.5, as a desktop with two screens side by side
// has them. Kept apart from the tests: Xlib's macros clash with GoogleTest's names.

#include <string>
#include <vector>

#include "harness/x11_inspect.hpp"

namespace brevix::e2e {

// Divides the screen of `display_name` into `monitors` (the first one primary) and puts the
// pointer at (`pointer_x`, `pointer_y`). False, with the reason in `why`, where the server
// cannot.
bool set_monitors(const std::string& display_name, const std::vector<Rect>& monitors,
                  int pointer_x, int pointer_y, std::string* why);

}  // namespace brevix::e2e
