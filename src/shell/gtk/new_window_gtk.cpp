#include "shell/gtk/new_window_gtk.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/standard_streams.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/default_program_gtk.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
#include "shell/gtk/notices_gtk.hpp"
#include "shell/gtk/browsing_texts_gtk.hpp"

namespace brevix::shell::gtk {

void open_in_default_program(WebKitWebView* view, const char* address) {
    // The launch context lets the desktop show start-up feedback on the right screen.
    GObjectRef<GdkAppLaunchContext> launch_context(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view))));
    // The view that asked may be gone by the launch's end.
    auto asking_view = std::make_unique<GWeakObject<WebKitWebView>>(view);
    open_with_default_program(
        address, G_APP_LAUNCH_CONTEXT(launch_context.get()),
        [asking_view = std::move(asking_view),
         address = std::string(address)](std::string_view reason) {
            platform::write_diagnostic("cannot open " + address + ": " + std::string(reason));
            // The page gets no answer either way: the window says why nothing opened.
            const GObjectRef<WebKitWebView> still_there = asking_view->get();
            if (NoticeArea* notices =
                    still_there ? notice_area_of(still_there.get()) : nullptr) {
                notices->show(GTK_MESSAGE_WARNING,
                              browsing_texts().link_open_failed_prefix + address, {});
            }
        });
}

namespace {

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
