#pragma once
// What every toolkit's window shell shares behind the application handle: the live windows
// by label (one registry, read from any thread, with the windows themselves on the event
// loop), the task queue, the resource folder, the configured windows made at start and the
// setup hook after them, scripts and close requests forwarded to the windows, their events
// handed to the listener, and how the event loop's end is decided (the first reason wins). A
// toolkit's runtime derives from it and adds its event loop, how that loop is woken for a
// task and told to quit, and how its windows are made and destroyed.

#include <exception>
#include <filesystem>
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
#include "shell/config.hpp"
#include "shell/runtime.hpp"
#include "shell/task_queue.hpp"

namespace brevix::shell {

// The message of a window that could not be made.
std::string window_failure(std::string_view label, std::string_view cause);

// Whether the configuration gives a default window icon: false when it has none. Fails on
// pixels that do not fill the icon's size, and on a size beyond any icon (which also keeps
// the byte count from overflowing).
Result<bool> window_icon_given(const RgbaImage& image);

// The folder of the running executable, where the program's resources lie beside it.
Result<std::filesystem::path> executable_folder();

// The words that begin the shell's start-up failure, as the product gave them: its name, a
// blank and what happened, then ": ".
std::string startup_failure_head(const ShellTexts& texts);

// The error Builder::run gives when the shell could not be built: the head, then the cause.
Error startup_failure(std::string_view head, std::string_view cause, int code = 0);

// `Derived` is the toolkit's runtime, `EventSink` the interface its windows report to, and
// `WindowPointer` what owns one of its windows.
template <class Derived, class EventSink, class WindowPointer>
class WebWindowRuntime : public AppRuntime,
                         public EventSink,
                         public std::enable_shared_from_this<Derived> {
public:
    using WebWindow = typename WindowPointer::element_type;

    // Runs the event loop until the last window is gone, an exit is requested or something
    // fatal happens; then refuses further work and lets go of every window without events.
    Result<int> run_event_loop() {
        const Result<int> outcome = loop_outcome(run_toolkit_loop());
        stop_tasks_and_windows();
        release_toolkit();
        return outcome;
    }

    bool post(Task task) final { return tasks_.post(std::move(task)); }
    [[nodiscard]] bool on_event_loop_thread() const final {
        return std::this_thread::get_id() == loop_thread_;
    }
    Result<std::filesystem::path> resource_dir() final { return executable_folder(); }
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
    WebWindowRuntime(BuiltinContext context, SetupHook setup, WindowEventListener listener)
        : context_(std::move(context)),
          setup_(std::move(setup)),
          listener_(std::move(listener)),
          loop_thread_(std::this_thread::get_id()) {}
    ~WebWindowRuntime() override = default;

    // Runs the toolkit's loop, having it call start_application first, until it quits; gives
    // the status to end with when something other than end_loop quit it.
    virtual int run_toolkit_loop() = 0;
    // Lets go of what the toolkit holds, once the loop has ended and the windows are gone.
    virtual void release_toolkit() = 0;
    // Asks the toolkit's loop to call run_next_task once, soon; false when it cannot. Called
    // from any thread, with the task queue's lock held (see TaskQueue::Wake).
    virtual bool wake_event_loop() = 0;
    // Makes the toolkit's loop return soon; end_loop has recorded why.
    virtual void quit_event_loop() = 0;

    // For each wake of the loop: runs the oldest posted task, unless the loop is ending.
    void run_next_task() {
        if (Task task = tasks_.take_next(ending())) {
            guarded([&] { task(); });
        }
    }

    // The start of the application, from inside the loop so that whatever the windows trigger
    // is dispatched like everything after them: the configured windows, then the setup hook.
    // The first failure ends the loop.
    void start_application() {
        for (const WindowConfig& config : context_.config.windows) {
            if (!config.create_at_start) {
                continue;
            }
            Result<void> created;
            guarded([&] { created = this->create_window_now(config); });
            if (!created) {
                end_loop(std::unexpected(created.error()));
            }
            if (ending()) {
                return;
            }
        }
        if (!setup_) {
            return;
        }
        guarded([&] {
            if (auto ready = setup_(App(this->shared_from_this())); !ready) {
                end_loop(std::unexpected(ready.error()));
            }
        });
    }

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

    // Why a window labelled `label` cannot be made now, if it cannot.
    [[nodiscard]] Result<void> window_may_be_made(std::string_view label) {
        if (open_windows_.contains(label) || windows().contains(label)) {
            return fail(window_failure(label, "a window with this label exists already"));
        }
        if (ending()) {
            return fail(window_failure(label, "the application is ending"));
        }
        return {};
    }

    // Registers a new window, before it is shown so that its first events find it by label.
    void add_window(const std::string& label, WindowPointer window) {
        windows().add(label);
        open_windows_.emplace(label, std::move(window));
    }

    // Takes the window labelled `label` out of every lookup and gives it to the caller, who
    // decides when it is let go; empty when there is none.
    WindowPointer remove_window(std::string_view label) {
        windows().remove(label);
        WindowPointer removed;
        if (const auto found = open_windows_.find(label); found != open_windows_.end()) {
            removed = std::move(found->second);
            open_windows_.erase(found);
        }
        return removed;
    }

    WebWindow* find_window(std::string_view label) const {
        const auto found = open_windows_.find(label);
        return found == open_windows_.end() ? nullptr : found->second.get();
    }

    [[nodiscard]] bool has_windows() const { return !open_windows_.empty(); }

    // The labels of the live windows, for a walk during which windows may go.
    [[nodiscard]] std::vector<std::string> window_labels() const {
        std::vector<std::string> labels;
        for (const auto& entry : open_windows_) {
            labels.push_back(entry.first);
        }
        return labels;
    }

    // The live windows, by label; only to be walked when nothing adds or removes one meanwhile.
    [[nodiscard]] const std::map<std::string, WindowPointer, std::less<>>& open_windows() const {
        return open_windows_;
    }

    // Only touched on the event-loop thread.
    BuiltinContext context_;
    SetupHook setup_;

private:
    // The loop has returned: `otherwise` unless a reason was recorded.
    [[nodiscard]] Result<int> loop_outcome(int otherwise) {
        if (!outcome_) {
            outcome_ = otherwise;  // someone else quit the loop
        }
        return *outcome_;
    }

    // Refuses further tasks, drops those still queued, and lets go of every window without
    // events: the application has already ended.
    void stop_tasks_and_windows() {
        tasks_.close();
        auto windows_left = std::exchange(open_windows_, {});
        for (const auto& entry : windows_left) {
            windows().remove(entry.first);
        }
        windows_left.clear();
    }

    WindowEventListener listener_;
    const std::thread::id loop_thread_;
    TaskQueue tasks_{[this] { return wake_event_loop(); }};
    // Only touched on the event-loop thread; the labels are also in windows(), for any thread.
    std::map<std::string, WindowPointer, std::less<>> open_windows_;
    std::optional<Result<int>> outcome_;  // why the loop ends, once it is ending
};

}  // namespace brevix::shell
