/*
 * Launches a URI's handler through GIO and reports back only on failure: the caller's callback
 * moves to the heap, travels as the asynchronous launch's user data, and is run or dropped when
 * the launch ends.
 */
#include "shell/gtk/default_program_gtk.hpp"

#include <memory>
#include <utility>

#include "shell/gtk/drawing_mode_gtk.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the callback, so it is freed on success too, where it is never run.
    const std::unique_ptr<LaunchFailed> on_failure(static_cast<LaunchFailed*>(data));
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
        return;
    }
    const GErrorPtr error(raw_error);
    (*on_failure)(error.get()->message);
}

}  // namespace

void open_with_default_program(const std::string& uri, GAppLaunchContext* context,
                               LaunchFailed on_failure) {
    // A passed context gains a reference of its own here; a newly created one already comes with
    // the reference held.
    GObjectRef<GAppLaunchContext> launch_context =
        context != nullptr ? add_ref(context)
                           : GObjectRef<GAppLaunchContext>(g_app_launch_context_new());
    // The user's browser draws as the user's environment says, not as the shell's views do.
    if (engine_software_switch_set_by_shell()) {
        // Alters the caller's own context object when one was passed, not a copy; the shell's
        // environment stays unchanged.
        g_app_launch_context_unsetenv(launch_context.get(),
                                      std::string(engine_software_switch).c_str());
    }
    g_app_info_launch_default_for_uri_async(uri.c_str(), launch_context.get(), nullptr, on_launched,
                                            new LaunchFailed(std::move(on_failure)));
}

}  // namespace brevix::shell::gtk
