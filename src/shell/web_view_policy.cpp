/*
 * Pure decisions about a window's web view: the clock reading, the last reload and the running
 * close check all come in as arguments, so the caller keeps that state and must update it.
 */
#include "shell/web_view_policy.hpp"

#include <cctype>

namespace brevix::shell {

namespace {

#ifdef NDEBUG
constexpr bool devtools_by_default = false;
#else
constexpr bool devtools_by_default = true;
#endif

// Only `text` is lowered, so `prefix` must be given in lower case or its letters never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t index = 0; index < prefix.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(text[index])) != prefix[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool devtools_enabled(const WindowConfig& config) {
    return config.devtools.value_or(devtools_by_default);
}

bool may_reload_after_crash(std::optional<std::chrono::steady_clock::time_point> last_reload,
                            std::chrono::steady_clock::time_point now) {
    // With a reload 59 s ago this is false; at exactly 60 s it is true.
    return !last_reload || now - *last_reload >= crash_reload_interval;
}

bool is_dropped_file_navigation(std::string_view uri, bool main_frame, bool page_initiated) {
    return main_frame && !page_initiated && starts_with_ignoring_case(uri, "file:");
}

CloseRequestAnswer answer_close_request(const std::optional<CloseCheck>& check,
                                        std::chrono::steady_clock::time_point now) {
    if (!check) {
        return CloseRequestAnswer::ask_page;
    }
    // The user answers the question on screen; a close beside it takes no side.
    if (check->question_shown || now - check->started < unanswered_close_check_limit) {
        // Without a question on screen, a request 1.5 s after the start waits, and one at exactly
        // 2 s closes.
        return CloseRequestAnswer::wait;
    }
    return CloseRequestAnswer::close_now;
}

}  // namespace brevix::shell
