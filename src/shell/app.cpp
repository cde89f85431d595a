/*
 * Turns calls on App and Window into work for the event-loop thread of one shared AppRuntime.
 * Calls that touch a window are posted as tasks which hold their own reference to the runtime, so
 * it outlives the handle that queued them. Window operations first look the label up and refuse
 * early when it is absent. Creation alone blocks its caller, through a promise that travels with
 * the task. The label registry guards its set with a mutex, so it can be asked from any thread.
 */
#include "shell/app.hpp"

#include <future>

#include "shell/builder.hpp"
#include "shell/runtime.hpp"

namespace brevix::shell {

bool WindowRegistry::add(std::string label) {
    std::lock_guard lock(mutex_);
    // False means the label was already present; the set is then unchanged.
    return labels_.insert(std::move(label)).second;
}

void WindowRegistry::remove(std::string_view label) {
    std::lock_guard lock(mutex_);
    // Removing a label that is not in the set does nothing.
    if (const auto found = labels_.find(label); found != labels_.end()) {
        labels_.erase(found);
    }
}

bool WindowRegistry::contains(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return labels_.contains(label);
}

std::size_t WindowRegistry::size() const {
    std::lock_guard lock(mutex_);
    return labels_.size();
}

App::App(std::shared_ptr<AppRuntime> runtime) : runtime_(std::move(runtime)) {}

// The answer is a snapshot: the window may be gone by the time the returned handle is used.
std::optional<Window> App::get_webview_window(std::string_view label) const {
    if (!runtime_->windows().contains(label)) {
        return std::nullopt;
    }
    return Window(*this, std::string(label));
}

Result<Window> App::create_webview_window(WindowConfig config) const {
    // Copied up front, because `config` is moved into the task below while the label is still
    // needed for the returned handle.
    std::string label = config.label;
    // Waiting here would deadlock, since the queued task could only run on this very thread. The
    // window is created directly, and the call returns without waiting for it to be shown.
    if (runtime_->on_event_loop_thread()) {
        if (auto created = runtime_->create_window_now(config); !created) {
            return std::unexpected(created.error());
        }
        return Window(*this, std::move(label));
    }
    // The future must be taken before the promise moves into the task. From then on the task, and
    // later the shown handler, is the one that answers.
    std::promise<Result<void>> outcome;
    auto future = outcome.get_future();
    // Answered once the window is on screen, not merely asked to be: a caller that goes on
    // to close another window must not leave the screen without one in between.
    const bool queued = runtime_->post([runtime = runtime_, config = std::move(config),
                                        outcome = std::move(outcome)]() mutable {
        auto created = runtime->create_window_now(config);
        if (!created) {
            outcome.set_value(std::move(created));
            return;
        }
        // The promise moves on into the handler, so the event loop stays free until the window is
        // shown or gone. The label is copied because `config` ends with this task.
        runtime->when_shown(
            config.label, [outcome = std::move(outcome), label = config.label](bool shown) mutable {
                if (shown) {
                    outcome.set_value({});
                } else {
                    outcome.set_value(
                        fail("the window \"" + label + "\" was gone before it was shown"));
                }
            });
    });
    if (!queued) {
        return fail("the event loop has ended");
    }
    Result<void> created;
    try {
        // Blocks until the promise is answered. A promise destroyed unanswered, in the task or in
        // the shown handler, makes this throw.
        created = future.get();
    } catch (const std::future_error&) {
        // The loop ended and dropped the task before running it.
        return fail("the event loop has ended");
    }
    if (!created) {
        return std::unexpected(created.error());
    }
    return Window(*this, std::move(label));
}

void App::exit(int code) const {
    if (runtime_->on_event_loop_thread()) {
        runtime_->exit_now(code);
        return;
    }
    // A refused post means no loop is left to carry out the exit, so the process is ended from the
    // calling thread.
    if (!runtime_->post([runtime = runtime_, code] { runtime->exit_now(code); })) {
        runtime_->exit_immediately(code);
    }
}

StateRegistry& App::state() const {
    return runtime_->state();
}

Result<std::filesystem::path> App::resource_dir() const {
    return runtime_->resource_dir();
}

bool App::post(Task task) const {
    // An empty task would be called, and crash, on the event-loop thread.
    return task && runtime_->post(std::move(task));
}

bool App::on_event_loop_thread() const {
    return runtime_->on_event_loop_thread();
}

// The lookup only spares a useless task; it doesn't guarantee that the window still exists when
// the task runs.
bool Window::eval(std::string script) const {
    if (!app_.get_webview_window(label_)) {
        return false;
    }
    // The window may go away between the hand-over and the evaluation; eval_now then finds
    // no window and does nothing.
    return app_.runtime_->post(
        [runtime = app_.runtime_, label = label_, script = std::move(script)]() mutable {
            runtime->eval_now(label, std::move(script));
        });
}

bool Window::announce(std::string text) const {
    if (!app_.get_webview_window(label_)) {
        return false;
    }
    // Posted to the same event loop as eval's scripts.
    return app_.runtime_->post(
        [runtime = app_.runtime_, label = label_, text = std::move(text)]() mutable {
            runtime->announce_now(label, std::move(text));
        });
}

bool Window::close() const {
    if (!app_.get_webview_window(label_)) {
        return false;
    }
    // True means the close was queued, so the label may still be registered when this returns.
    return app_.runtime_->post(
        [runtime = app_.runtime_, label = label_] { runtime->close_now(label); });
}

bool Window::present(std::string activation_token) const {
    if (!app_.get_webview_window(label_)) {
        return false;
    }
    return app_.runtime_->post(
        [runtime = app_.runtime_, label = label_, activation_token = std::move(activation_token)] {
            runtime->present_now(label, activation_token);
        });
}

Builder& Builder::setup(SetupHook hook) {
    // A second call replaces the earlier hook; hooks don't add up.
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventListener listener) {
    listener_ = std::move(listener);
    return *this;
}

}  // namespace brevix::shell
