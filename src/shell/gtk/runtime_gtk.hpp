#pragma once
// The GTK 3 + WebKitGTK window shell behind the application handle: the event loop on the
// thread that runs it, woken for tasks by idle sources, and the shared web context; the live
// windows by label and the task queue are WebWindowRuntime's.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/builder.hpp"
#include "shell/drawing_mode.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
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

    Result<void> create_window_now(const WindowConfig& config) override;
    void when_shown(std::string_view label, ShownHandler then) override;

    void window_destroyed(const std::string& label) override;
    void callback_failed(std::string_view what) override;

private:
    GtkRuntime(BuiltinContext context, SetupHook setup, WindowEventListener listener,
               DrawingMode drawing);

    static gboolean on_start(gpointer self);
    static gboolean on_task_wake(gpointer self);

    int run_toolkit_loop() override;
    void release_toolkit() override;
    bool wake_event_loop() override;
    void quit_event_loop() override;

    DrawingMode drawing_;

    GObjectRef<WebKitWebContext> web_context_;
    GObjectRef<GdkPixbuf> icon_;
    // After the context: it lets go of the context's signal first.
    std::shared_ptr<PermissionKeeper> permissions_;
};

// The status to end with when the display goes now: the close's once the user has closed the
// last window (the stop after it may still be under way), else `otherwise`. Any thread.
int status_on_display_loss(int otherwise);

}  // namespace brevix::shell::gtk
