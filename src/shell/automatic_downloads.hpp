#pragma once
// Whether a page may download without asking. A download the user's gesture started (a click,
// a key, shortly before) is saved. Of those a page starts by itself, the first is saved too,
// then the user is asked before the next ones, as browsers do for automatic multiple
// downloads: a page must not fill the download folder while the user only looks at it.

#include <chrono>
#include <optional>

namespace brevix::shell {

enum class DownloadVerdict { save, ask, refuse };

// One page's rule, from its load to the next.
class AutomaticDownloadRule {
public:
    using Clock = std::chrono::steady_clock;
    // How long a gesture lets a page start one download, as browsers keep a page's
    // activation by the user.
    static constexpr std::chrono::seconds gesture_lifetime{5};

    // The user clicked or typed in the page at `now`.
    void user_gesture(Clock::time_point now) { gesture_ = now; }
    // A download the page started at `now`: its verdict. A gesture counts for one download.
    [[nodiscard]] DownloadVerdict download_started(Clock::time_point now);
    // The user's answer to the question: every download of the page saved from now on, or
    // none.
    void allow_all() { state_ = State::all_allowed; }
    void refuse_all() { state_ = State::all_refused; }

private:
    enum class State { one_allowed, asking, all_allowed, all_refused };
    State state_ = State::one_allowed;
    std::optional<Clock::time_point> gesture_;
};

}  // namespace brevix::shell
