#pragma once
// Decisions about the web views that both window shells make alike.

#include <chrono>
#include <optional>
#include <string_view>

#include "shell/config.hpp"

namespace brevix::shell {

// Whether a window's web view offers the developer tools: as its definition says, and when it
// says nothing, only in a debug build.
[[nodiscard]] bool devtools_enabled(const WindowConfig& config);

// A page whose rendering process ended is loaded again, at most once in this interval: a page
// that brings its process down as soon as it loads must not keep the machine busy with it.
inline constexpr std::chrono::seconds crash_reload_interval{60};

// Whether the page may be reloaded now, after its process ended, given when it was last
// reloaded for that reason (none: never).
[[nodiscard]] bool may_reload_after_crash(
    std::optional<std::chrono::steady_clock::time_point> last_reload,
    std::chrono::steady_clock::time_point now);

// Whether a navigation is the web view's own answer to a file dropped on it (an address of a
// local file that the page did not ask for), which the shell takes instead. `page_initiated`:
// a link, a form, a script or a reload of the page started it.
[[nodiscard]] bool is_dropped_file_navigation(std::string_view uri, bool main_frame,
                                              bool page_initiated);

// A window that asks its page before closing lets the page run its beforeunload handling
// first; a page that objects asks the user whether to leave. What a close request does while
// such a check runs:
enum class CloseRequestAnswer {
    ask_page,   // no check runs: start one, the window stays until the page lets go
    wait,       // the check is under way (or its question is on screen): nothing more
    close_now,  // the page has not answered for long: it hangs, and must not keep the window
};

// How long a page may take to answer before a further close request closes the window
// without it, as a browser ends a tab whose page no longer responds. A repeated click while
// a healthy page answers (in milliseconds) must not skip the page's question.
inline constexpr std::chrono::seconds unanswered_close_check_limit{2};

// A check under way: when it started, and whether its question is on screen now.
struct CloseCheck {
    std::chrono::steady_clock::time_point started;
    bool question_shown = false;
};

[[nodiscard]] CloseRequestAnswer answer_close_request(const std::optional<CloseCheck>& check,
                                                      std::chrono::steady_clock::time_point now);

}  // namespace brevix::shell
