#include "shell/gtk/new_window_gtk.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/standard_streams.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace brevix::shell::gtk {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer address) {
    const GCharPtr owned_address(static_cast<char*>(address));
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
        GErrorPtr error(raw_error);
        // The page gets no answer either way; this line is all that tells why nothing opened.
        platform::write_standard_error("[brevix] cannot open " + std::string(owned_address.get()) +
                                       ": " + error.get()->message + "\n");
    }
}

void open_in_default_program(WebKitWebView* view, const char* address) {
    // The launch context lets the desktop show start-up feedback on the right screen.
    GObjectRef<GdkAppLaunchContext> launch_context(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view))));
    // GIO hands the address to the program as one argument of its own, never through a shell.
    g_app_info_launch_default_for_uri_async(address, G_APP_LAUNCH_CONTEXT(launch_context.get()),
                                            nullptr, on_launched, g_strdup(address));
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (address != nullptr && opens_in_default_browser(address)) {
        open_in_default_program(view, address);
    }
    return nullptr;  // no web view of ours: WebKit opens no window
}

}  // namespace

void open_new_window_requests_outside(WebKitWebView* view) {
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace brevix::shell::gtk
