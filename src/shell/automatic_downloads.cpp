/*
 * Settles a download by the user's standing answer first, then by a recent gesture, and last by
 * the page's one free download.
 */
#include "shell/automatic_downloads.hpp"

namespace brevix::shell {

DownloadVerdict AutomaticDownloadRule::download_started(Clock::time_point now) {
    switch (state_) {
        case State::all_allowed:
            return DownloadVerdict::save;
        case State::all_refused:
            return DownloadVerdict::refuse;
        case State::one_allowed:
        case State::asking:
            break;
    }
    if (gesture_ && now >= *gesture_ && now - *gesture_ <= gesture_lifetime) {
        // Spent here without touching state_, so an unused free download stays available.
        gesture_.reset();
        return DownloadVerdict::save;
    }
    if (state_ == State::one_allowed) {
        state_ = State::asking;
        return DownloadVerdict::save;
    }
    return DownloadVerdict::ask;
}

}  // namespace brevix::shell
