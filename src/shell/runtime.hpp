#pragma once
// The seam between the platform-neutral application handle and one platform's window shell
// (GTK here, Win32 elsewhere). A test may implement it to stand in for the real shell.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace brevix::shell {

// Labels of the live web-view windows; read from any thread, written on the event loop.
class WindowRegistry {
public:
    bool add(std::string label);  // false when the label is taken
    void remove(std::string_view label);
    [[nodiscard]] bool contains(std::string_view label) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> labels_;
};

class AppRuntime {
public:
    virtual ~AppRuntime() = default;

    StateRegistry& state() { return state_; }
    WindowRegistry& windows() { return windows_; }

    // From any thread.
    virtual bool post(Task task) = 0;
    [[nodiscard]] virtual bool on_event_loop_thread() const = 0;
    virtual Result<std::filesystem::path> resource_dir() = 0;
    // Ends the process at once with `code` after the shell's own clean-up; used when an
    // exit request cannot reach the event loop any more.
    [[noreturn]] virtual void exit_immediately(int code) = 0;

    // Only on the event-loop thread.
    virtual Result<void> create_window_now(const WindowConfig& config) = 0;
    // Runs `then` on the event-loop thread once the window labelled `label` is on screen
    // with a web view in it: at once when it is already or is not to be shown, and after a
    // bounded wait when nothing maps it (a window manager that has stopped answering);
    // `shown` is false when the window was destroyed, its web view could not be made, or the
    // shell shut down, before that.
    virtual void when_shown(std::string_view label, ShownHandler then) = 0;
    virtual void eval_now(std::string_view label, std::string script) = 0;
    virtual void announce_now(std::string_view label, std::string text) = 0;
    virtual void close_now(std::string_view label) = 0;
    virtual void present_now(std::string_view label, std::string_view activation_token) = 0;
    virtual void exit_now(int code) = 0;

private:
    StateRegistry state_;
    WindowRegistry windows_;
};

}  // namespace brevix::shell
