#pragma once
// The application handle: the one way the program talks to the window shell. It is cheap to
// copy and usable from any thread. Operations that must happen on the event-loop thread are
// queued there with post(); create_webview_window() waits for its outcome, the others do not.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/config.hpp"
#include "shell/state_registry.hpp"

namespace brevix::shell {

using Task = std::move_only_function<void()>;
using ShownHandler = std::move_only_function<void(bool shown)>;

class AppRuntime;
class Window;

class App {
public:
    explicit App(std::shared_ptr<AppRuntime> runtime);

    // The live web-view window labelled exactly `label`, or nothing.
    [[nodiscard]] std::optional<Window> get_webview_window(std::string_view label) const;

    // Creates a window with one web view. From a thread other than the event loop's, the
    // creation is carried out on the event-loop thread and this call waits for its outcome:
    // an error (also when the window is gone before it was shown), or the window once it is
    // on screen.
    [[nodiscard]] Result<Window> create_webview_window(WindowConfig config) const;

    // Ends the event loop; the process then exits with `code`. When the request cannot
    // reach the event loop (it has already ended), the process ends at once with `code`.
    void exit(int code) const;

    [[nodiscard]] StateRegistry& state() const;

    // The folder that holds the installation's resources: the shell executable's folder.
    [[nodiscard]] Result<std::filesystem::path> resource_dir() const;

    // Queues `task` to run on the event-loop thread; false when the loop has ended or there
    // is no task.
    bool post(Task task) const;

    [[nodiscard]] bool on_event_loop_thread() const;

private:
    friend class Window;
    std::shared_ptr<AppRuntime> runtime_;
};

// A web-view window, named by its label. Holding one does not keep the window alive: the
// operations act on the window with this label at the moment they run.
class Window {
public:
    Window(App app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const App& app() const { return app_; }

    // Queues `script` to run in the window's page. Returns whether the hand-over worked
    // (the window existed and the event loop took the task), not whether the script ran.
    bool eval(std::string script) const;

    // Queues `text` to be announced by assistive technology (a screen reader speaks it) on
    // behalf of the window, after the scripts handed over before it have run. Returns whether
    // the hand-over worked.
    bool announce(std::string text) const;

    // Queues a close request that ends in the window's destruction as if the user had
    // closed it. Returns whether the hand-over worked.
    bool close() const;

    // Queues bringing the window to the front: restored when minimised, raised and focused.
    // `activation_token` is the launch's startup id or activation token that lets the window
    // manager accept the focus change, empty when there is none. Returns whether the
    // hand-over worked.
    bool present(std::string activation_token = {}) const;

private:
    App app_;
    std::string label_;
};

enum class WindowEventKind {
    close_requested,
    destroyed,
    resized,
    moved,
    focused,
    unfocused,
    scale_factor_changed,
    // Files dragged from outside and dropped on the window; their paths are in the event.
    files_dropped,
};

struct WindowEvent {
    WindowEventKind kind;
    std::vector<std::string> dropped_paths{};  // UTF-8, only for files_dropped
};

}  // namespace brevix::shell
