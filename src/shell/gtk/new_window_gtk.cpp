#include "shell/gtk/new_window_gtk.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/standard_streams.hpp"
#include "shell/external_links.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/notices_gtk.hpp"
#include "windows/user_texts.hpp"

namespace brevix::shell::gtk {

namespace {

// A launch under way: the address, and the view that asked, which may be gone by its end.
class Launch {
public:
    Launch(WebKitWebView* view, std::string address) : address_(std::move(address)) {
        g_weak_ref_init(&view_, view);
    }
    ~Launch() { g_weak_ref_clear(&view_); }
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] GObjectRef<WebKitWebView> view() {
        return GObjectRef<WebKitWebView>(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
    }

private:
    std::string address_;
    GWeakRef view_;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &raw_error)) {
        return;
    }
    GErrorPtr error(raw_error);
    platform::write_standard_error("[brevix] cannot open " + launch->address() + ": " +
                                   error.get()->message + "\n");
    // The page gets no answer either way: the window says why nothing opened.
    const auto view = launch->view();
    if (NoticeArea* notices = view ? notice_area_of(view.get()) : nullptr) {
        notices->show(GTK_MESSAGE_WARNING,
                      std::string(texts::link_open_failed_prefix) + launch->address(), {});
    }
}

void open_in_default_program(WebKitWebView* view, const char* address) {
    // The launch context lets the desktop show start-up feedback on the right screen.
    GObjectRef<GdkAppLaunchContext> launch_context(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(view))));
    // GIO hands the address to the program as one argument of its own, never through a shell.
    g_app_info_launch_default_for_uri_async(address, G_APP_LAUNCH_CONTEXT(launch_context.get()),
                                            nullptr, on_launched, new Launch(view, address));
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
