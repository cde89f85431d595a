#pragma once
// What every toolkit's window shell shares behind the application handle: the live windows
// by label, scripts and close requests forwarded to them, their events handed to the
// listener, and how the event loop's end is decided (the first reason wins). A toolkit's
// runtime derives from it and adds its event loop, its task queue, how its windows are made
// and destroyed, and how its loop is told to quit.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/runtime.hpp"

namespace brevix::shell {

// `Derived` is the toolkit's runtime, `EventSink` the interface its windows report to, and
// `WindowPointer` what owns one of its windows.
template <class Derived, class EventSink, class WindowPointer>
class WebWindowRuntime : public AppRuntime,
                         public EventSink,
                         public std::enable_shared_from_this<Derived> {
public:
    using WebWindow = typename WindowPointer::element_type;

    [[nodiscard]] bool on_event_loop_thread() const final {
        return std::this_thread::get_id() == loop_thread_;
    }
    [[noreturn]] void exit_immediately(int code) final { exit_process(code); }

    void eval_now(std::string_view label, std::string script) final {
        if (WebWindow* window = find_window(label)) {
            window->evaluate_script(std::move(script));
        }
    }

    void announce_now(std::string_view label, std::string text) final {
        if (WebWindow* window = find_window(label)) {
            window->announce(std::move(text));
        }
    }

    void close_now(std::string_view label) final {
        if (WebWindow* window = find_window(label)) {
            window->request_close();
        }
    }

    void present_now(std::string_view label, std::string_view activation_token) final {
        if (WebWindow* window = find_window(label)) {
            window->present(activation_token);
        }
    }

    void exit_now(int code) final { end_loop(code); }

    void window_event(const std::string& label, WindowEventKind kind) final {
        if (ending() || !listener_) {
            return;
        }
        guarded(
            [&] { listener_(Window(App(this->shared_from_this()), label), WindowEvent{kind}); });
    }

    void files_dropped(const std::string& label, std::vector<std::string> paths) final {
        if (ending() || !listener_) {
            return;
        }
        guarded([&] {
            listener_(Window(App(this->shared_from_this()), label),
                      WindowEvent{WindowEventKind::files_dropped, std::move(paths)});
        });
    }

protected:
    // The calling thread becomes the event-loop thread.
    explicit WebWindowRuntime(WindowEventListener listener)
        : listener_(std::move(listener)), loop_thread_(std::this_thread::get_id()) {}
    ~WebWindowRuntime() override = default;

    // Makes the toolkit's loop return soon; end_loop has recorded why.
    virtual void quit_event_loop() = 0;

    // Ends the loop with `outcome` unless it is ending already: the first reason wins.
    void end_loop(Result<int> outcome) {
        if (ending()) {
            return;
        }
        outcome_ = std::move(outcome);
        quit_event_loop();
    }
    [[nodiscard]] bool ending() const { return outcome_.has_value(); }

    // Runs hook or listener code, turning an exception into a fatal end of the loop: nothing
    // may unwind through the toolkit's C frames.
    template <class F>
    void guarded(F&& call) {
        try {
            std::forward<F>(call)();
        } catch (const std::exception& error) {
            end_loop(fail(error.what()));
        } catch (...) {
            end_loop(fail("an unknown exception reached the event loop"));
        }
    }

    WebWindow* find_window(std::string_view label) {
        const auto found = open_windows_.find(label);
        return found == open_windows_.end() ? nullptr : found->second.get();
    }

    // Lets go of every window without events: the application has already ended.
    void release_windows() {
        auto windows_left = std::exchange(open_windows_, {});
        for (const auto& entry : windows_left) {
            windows().remove(entry.first);
        }
        windows_left.clear();
    }

    // Only touched on the event-loop thread.
    std::map<std::string, WindowPointer, std::less<>> open_windows_;
    std::optional<Result<int>> outcome_;  // why the loop ends, once it is ending

private:
    WindowEventListener listener_;
    const std::thread::id loop_thread_;
};

}  // namespace brevix::shell
