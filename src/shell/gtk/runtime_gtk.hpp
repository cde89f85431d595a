#pragma once
// The GTK 3 + WebKitGTK window shell behind the application handle: the event loop on the
// thread that runs it and the shared web context; the live windows by label are
// WebWindowRuntime's.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "shell/builder.hpp"
#include "shell/drawing_mode.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/permissions_gtk.hpp"
#include "shell/gtk/window_gtk.hpp"
#include "shell/runtime.hpp"
#include "shell/web_window_runtime.hpp"

namespace brevix::shell::gtk {

class GtkRuntime final
    : public WebWindowRuntime<GtkRuntime, WindowEventSink, std::unique_ptr<GtkWebWindow>> {
public:
    // Prepares the shell on the calling thread, which must already have started GTK and
    // becomes the event-loop thread. Fails when the web context or the icon cannot be made;
    // the message is the cause alone. In software `drawing` no web view composites.
    static Result<std::shared_ptr<GtkRuntime>> create(BuiltinContext context, SetupHook setup,
                                                      WindowEventListener listener,
                                                      DrawingMode drawing);
    ~GtkRuntime() override;

    // Runs the event loop until the last window is gone, an exit is requested or something
    // fatal happens; then refuses further work and lets go of every window without events.
    Result<int> run_event_loop();

    bool post(Task task) override;
    Result<std::filesystem::path> resource_dir() override;

    Result<void> create_window_now(const WindowConfig& config) override;
    void when_shown(std::string_view label, ShownHandler then) override;

    void window_destroyed(const std::string& label) override;
    void callback_failed(std::string_view what) override;

private:
    GtkRuntime(BuiltinContext context, SetupHook setup, WindowEventListener listener,
               DrawingMode drawing);

    static gboolean start_application(gpointer self);
    static gboolean run_next_task(gpointer self);

    void start();
    void quit_event_loop() override;
    void shut_down();

    BuiltinContext context_;
    SetupHook setup_;
    DrawingMode drawing_;

    GObjectRef<WebKitWebContext> web_context_;
    GObjectRef<GdkPixbuf> icon_;
    // After the context: it lets go of the context's signal first.
    std::shared_ptr<PermissionKeeper> permissions_;

    std::mutex tasks_mutex_;
    std::deque<Task> tasks_;
    guint task_source_ = 0;        // the idle source draining tasks_, 0 when none
    bool accepting_tasks_ = true;  // false once the loop has ended
};

// The status to end with when the display goes now: the close's once the user has closed the
// last window (the stop after it may still be under way), else `otherwise`. Any thread.
int status_on_display_loss(int otherwise);

}  // namespace brevix::shell::gtk
