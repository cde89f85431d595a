/*
 * Hands a text straight back to the caller once the page has loaded and queues it before that;
 * each queue is swapped out before it is walked.
 */
#include "shell/window_waiters.hpp"

#include <exception>
#include <utility>

namespace brevix::shell {

std::optional<std::string> PageWaiters::script_now(std::string script) {
    if (!page_loaded_) {
        scripts_.push_back(std::move(script));
        return std::nullopt;
    }
    return script;
}

std::optional<std::string> PageWaiters::announcement_now(std::string text) {
    if (!page_loaded_) {
        announcements_.push_back(std::move(text));
        return std::nullopt;
    }
    return text;
}

void PageWaiters::page_has_loaded(const std::function<void(std::string)>& run_script,
                                  const std::function<void(std::string)>& announce) {
    page_loaded_ = true;
    // If run_script leads to page_unloaded and then script_now, the new script lands in the
    // emptied member and waits for the next load, leaving this loop's vector untouched.
    for (std::string& script : std::exchange(scripts_, {})) {
        run_script(std::move(script));
    }
    for (std::string& text : std::exchange(announcements_, {})) {
        announce(std::move(text));
    }
}

void ShownWaiters::run(bool shown, const std::function<void(const char* what)>& failed) {
    // A handler added by one of these waits for the next run.
    for (ShownHandler& then : std::exchange(waiting_, {})) {
        try {
            then(shown);
        } catch (const std::exception& error) {
            failed(error.what());
        } catch (...) {
            failed("an unknown exception");
        }
    }
}

}  // namespace brevix::shell
