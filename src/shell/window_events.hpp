#pragma once
// What a window of either toolkit reports about itself to the runtime that owns it. Called on
// the event-loop thread, from inside the toolkit's own handlers; each toolkit's sink adds what
// only its toolkit can report.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace brevix::shell {

class WindowEvents {
public:
    virtual void window_event(const std::string& label, WindowEventKind kind) = 0;
    // The window is gone; the sink may let go of the window's object from here.
    virtual void window_destroyed(const std::string& label) = 0;
    // Files from outside were dropped on the window (paths in UTF-8, as the system gives them).
    virtual void files_dropped(const std::string& label, std::vector<std::string> paths) = 0;

protected:
    ~WindowEvents() = default;
};

}  // namespace brevix::shell
