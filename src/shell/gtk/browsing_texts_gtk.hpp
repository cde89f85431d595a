#pragma once
// The main window's own words (find bar, download and link notices) as the product gave them
// in the built-in configuration: set once by the runtime before any window, read by the
// pieces that the windows' signals reach, which have no other way to the configuration.

#include "shell/config.hpp"

namespace brevix::shell::gtk {

void set_browsing_texts(const BrowsingTexts& texts);
[[nodiscard]] const BrowsingTexts& browsing_texts();

}  // namespace brevix::shell::gtk
