#pragma once
// What waits on a web-view window in either toolkit: the scripts and announcements held back
// until its page has loaded, and the handlers waiting for it to be ready to show.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace brevix::shell {

// Run before the page has loaded, a script would act on the document that is about to be
// replaced and be lost; so is an announcement of what the scripts are to show. Both wait, in
// order, and go once the page has loaded: the scripts first.
class PageWaiters {
public:
    [[nodiscard]] bool page_loaded() const { return page_loaded_; }
    // A load has started, or the page is gone: what comes now waits for the next one.
    void page_unloaded() { page_loaded_ = false; }

    // The script to run now, or nothing when it waits for the page.
    [[nodiscard]] std::optional<std::string> script_now(std::string script);
    // Likewise for a text to announce.
    [[nodiscard]] std::optional<std::string> announcement_now(std::string text);

    // The page has loaded (a failed load too, on the engine's error page: waiting for a load
    // that may never come would lose them): hands what waited to the window.
    void page_has_loaded(const std::function<void(std::string)>& run_script,
                         const std::function<void(std::string)>& announce);

private:
    bool page_loaded_ = false;
    std::vector<std::string> scripts_;
    std::vector<std::string> announcements_;
};

// The handlers waiting for a window to be on screen (or its web view to exist), each run once
// with whether it is.
class ShownWaiters {
public:
    void add(ShownHandler then) { waiting_.push_back(std::move(then)); }
    [[nodiscard]] bool empty() const { return waiting_.empty(); }

    // Runs every handler waiting now with `shown`, and forgets them. They are called from the
    // toolkit's signal handlers and from destructors, where nothing may escape: an exception
    // goes to `failed`, and the handlers after it still run.
    void run(bool shown, const std::function<void(const char* what)>& failed);

private:
    std::vector<ShownHandler> waiting_;
};

}  // namespace brevix::shell
