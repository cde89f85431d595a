#pragma once
// The GTK 3 + WebKitGTK window shell behind the application handle: the event loop on the
// thread that runs it, the shared web context, and the live windows by label.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/builder.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/window_gtk.hpp"
#include "shell/runtime.hpp"

namespace brevix::shell::gtk {

class GtkRuntime final : public AppRuntime,
                         public WindowEventSink,
                         public std::enable_shared_from_this<GtkRuntime> {
public:
    // Prepares the shell on the calling thread, which must already have started GTK and
    // becomes the event-loop thread. Fails when the web context or the icon cannot be made;
    // the message is the cause alone.
    static Result<std::shared_ptr<GtkRuntime>> create(BuiltinContext context, SetupHook setup,
                                                      WindowEventListener listener);
    ~GtkRuntime() override;

    // Runs the event loop until the last window is gone, an exit is requested or something
    // fatal happens; then refuses further work and lets go of every window without events.
    Result<int> run_event_loop();

    bool post(Task task) override;
    [[nodiscard]] bool on_event_loop_thread() const override;
    Result<std::filesystem::path> resource_dir() override;
    [[noreturn]] void exit_immediately(int code) override;

    Result<void> create_window_now(const WindowConfig& config) override;
    void when_shown(std::string_view label, ShownHandler then) override;
    void eval_now(std::string_view label, std::string script) override;
    void close_now(std::string_view label) override;
    void exit_now(int code) override;

    void window_event(const std::string& label, WindowEventKind kind) override;
    void window_destroyed(const std::string& label) override;
    void files_dropped(const std::string& label, std::vector<std::string> paths) override;
    void callback_failed(std::string_view what) override;

private:
    GtkRuntime(BuiltinContext context, SetupHook setup, WindowEventListener listener);

    static gboolean start_application(gpointer self);
    static gboolean run_next_task(gpointer self);

    void start();
    // Ends the loop with `outcome` unless it is ending already: the first reason wins.
    void end_loop(Result<int> outcome);
    [[nodiscard]] bool ending() const { return outcome_.has_value(); }
    // Runs hook or listener code, turning an exception into a fatal end of the loop.
    template <class F>
    void guarded(F&& call);
    void shut_down();
    GtkWebWindow* find_window(std::string_view label);

    BuiltinContext context_;
    SetupHook setup_;
    WindowEventListener listener_;
    const std::thread::id loop_thread_;

    GObjectRef<WebKitWebContext> web_context_;
    GObjectRef<GdkPixbuf> icon_;
    // Only touched on the event-loop thread.
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> open_windows_;
    std::optional<Result<int>> outcome_;

    std::mutex tasks_mutex_;
    std::deque<Task> tasks_;
    guint task_source_ = 0;        // the idle source draining tasks_, 0 when none
    bool accepting_tasks_ = true;  // false once the loop has ended
};

}  // namespace brevix::shell::gtk
