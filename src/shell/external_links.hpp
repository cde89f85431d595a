#pragma once
// What happens when a page asks for a new window (a link with target="_blank",
// window.open()) that is not one of the window's own origin (popout_windows.hpp): the shell
// hands web and mail addresses to the user's default program for them and refuses everything
// else.

#include <string_view>

namespace brevix::shell {

// True for a well-formed http, https or mailto address (scheme in any case) that the
// desktop's launcher may be given. False for every other scheme (file:, javascript:, data:,
// custom ones), for addresses without a host where one is needed, and for any address that
// holds control characters or blanks, which a launcher could read as more than one address.
[[nodiscard]] bool opens_in_default_browser(std::string_view address);

}  // namespace brevix::shell
