#pragma once
// Where a window without an address bar may go. Such a window is the program to its user:
// it keeps to the origin it was opened on, so that no page can make it show another site
// (or the program's own pages) as if it were the program.

#include <optional>
#include <string>
#include <string_view>

namespace brevix::shell {

// The origin of an http or https address as "scheme://host:port", scheme and host in lower
// case and the scheme's default port written out, so that equal origins give equal text.
// Nothing for other schemes and for addresses whose host cannot be read unambiguously.
[[nodiscard]] std::optional<std::string> web_origin(std::string_view address);

enum class MainFrameNavigation {
    stay,          // the window's own origin (or a blank page): it happens in the window
    open_outside,  // a web or mail address elsewhere: the default program gets it instead
    refuse,        // anything else: nothing happens
};

// What becomes of a navigation of a window's main frame (a link, a script, a meta refresh,
// a redirect, a reload) to `target`, in a window opened on `window_address`. Subframes are
// not the window's: they keep the engine's own rules.
[[nodiscard]] MainFrameNavigation decide_main_frame_navigation(std::string_view target,
                                                               std::string_view window_address);

}  // namespace brevix::shell
