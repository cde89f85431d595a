#include "shell/gtk/runtime_gtk.hpp"

#include "shell/gtk/browsing_texts_gtk.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <utility>

#include "shell/gtk/data_dir_gtk.hpp"
#include "shell/gtk/web_context_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// Set once the last window has closed; -1 until then. Read by the display's loss handler,
// which may run on any thread and has nothing but the display to go by.
std::atomic<int> closed_status{-1};

// A copy of the configured icon for GTK, or nothing when the configuration has none.
Result<GObjectRef<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image) {
    const auto given = window_icon_given(image);
    if (!given) {
        return std::unexpected(given.error());
    }
    if (!*given) {
        return GObjectRef<GdkPixbuf>();
    }
    GBytesRef bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    return GObjectRef<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE,
                                                           8, width, height, width * 4));
}

}  // namespace

Result<std::shared_ptr<GtkRuntime>> GtkRuntime::create(BuiltinContext context, SetupHook setup,
                                                       WindowEventListener listener,
                                                       DrawingMode drawing) {
    auto data_dir = web_data_dir(context.config.identity.identifier);
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    auto cache_dir = web_cache_dir(context.config.identity.identifier);
    if (!cache_dir) {
        return std::unexpected(cache_dir.error());
    }
    auto icon = pixbuf_from_rgba(context.config.default_window_icon);
    if (!icon) {
        return std::unexpected(icon.error());
    }
    auto web_context = create_web_context(*data_dir, *cache_dir,
                                          std::make_shared<const AssetTable>(context.assets));
    if (!web_context) {
        return std::unexpected(web_context.error());
    }
    std::shared_ptr<GtkRuntime> runtime(
        new GtkRuntime(std::move(context), std::move(setup), std::move(listener), drawing));
    runtime->web_context_ = std::move(*web_context);
    runtime->permissions_ = std::make_shared<PermissionKeeper>(
        runtime->web_context_.get(), *data_dir / permission_decisions_file);
    runtime->icon_ = std::move(*icon);
    return runtime;
}

GtkRuntime::GtkRuntime(BuiltinContext context, SetupHook setup, WindowEventListener listener,
                       DrawingMode drawing)
    : WebWindowRuntime(std::move(context), std::move(setup), std::move(listener)),
      drawing_(drawing) {
    // The configuration lives as long as the runtime, which outlives every window.
    set_browsing_texts(context_.config.texts.browsing);
}

GtkRuntime::~GtkRuntime() = default;

int GtkRuntime::run_toolkit_loop() {
    g_idle_add_full(G_PRIORITY_DEFAULT, on_start, this, nullptr);
    gtk_main();
    return 0;
}

gboolean GtkRuntime::on_start(gpointer self) {
    static_cast<GtkRuntime*>(self)->start_application();
    return G_SOURCE_REMOVE;
}

bool GtkRuntime::wake_event_loop() {
    g_idle_add_full(G_PRIORITY_DEFAULT, on_task_wake, this, nullptr);
    return true;
}

gboolean GtkRuntime::on_task_wake(gpointer self) {
    static_cast<GtkRuntime*>(self)->run_next_task();
    return G_SOURCE_REMOVE;
}

void GtkRuntime::quit_event_loop() {
    gtk_main_quit();
}

void GtkRuntime::release_toolkit() {
    // No wake comes after the queue has closed; those still pending (and the start, when the
    // loop was quit before it ran) must not reach the runtime once it is gone.
    while (g_idle_remove_by_data(this)) {
    }
    icon_.reset();
    permissions_.reset();
    web_context_.reset();
}

Result<void> GtkRuntime::create_window_now(const WindowConfig& config) {
    if (auto allowed = window_may_be_made(config.label); !allowed) {
        return allowed;
    }
    // A window opened while another exists (the main window during the hand-over from the
    // splash) runs in that window's web process: starting a new one is most of the time a
    // second view takes to show its page.
    WebKitWebView* process_donor =
        has_windows() ? open_windows().begin()->second->web_view() : nullptr;
    WindowConfig drawn = config;
    drawn.hardware_acceleration =
        config.hardware_acceleration && drawing_ == DrawingMode::composited;
    auto window = GtkWebWindow::create(drawn, web_context_.get(), icon_.get(), *this, process_donor,
                                       context_.config.texts.page_dialogs,
                                       context_.config.texts.load_failure);
    if (!window) {
        return fail(window_failure(config.label, window.error().message), window.error().code);
    }
    GtkWebWindow& created = **window;
    if (const auto* page = std::get_if<ExternalUrl>(&config.content);
        page != nullptr && config.asks_for_permissions) {
        ask_for_permissions(created.web_view(), origin_of_address(page->url), permissions_,
                            context_.config.texts.permissions,
                            [this, label = config.label] { present_now(label, {}); });
        // Its pop-outs' pages are of the same origin, and asked in their own windows.
        created.when_popout_made([this, origin = origin_of_address(page->url)](
                                     WebKitWebView* view) {
            ask_for_permissions(view, origin, permissions_, context_.config.texts.permissions,
                                // A notification clicked after the pop-out is gone does
                                // nothing.
                                [popout = std::make_shared<GWeakObject<WebKitWebView>>(view)] {
                                    const GObjectRef<WebKitWebView> live = popout->get();
                                    GtkWidget* toplevel =
                                        live ? gtk_widget_get_toplevel(GTK_WIDGET(live.get()))
                                             : nullptr;
                                    if (toplevel != nullptr && GTK_IS_WINDOW(toplevel)) {
                                        gtk_window_present(GTK_WINDOW(toplevel));
                                    }
                                });
        });
    }
    add_window(config.label, std::move(*window));
    created.show();
    return {};
}

void GtkRuntime::when_shown(std::string_view label, ShownHandler then) {
    if (GtkWebWindow* window = find_window(label)) {
        window->when_shown(std::move(then));
    } else {
        guarded([&] { then(false); });
    }
}

void GtkRuntime::callback_failed(std::string_view what) {
    end_loop(fail("a window callback failed: " + std::string(what)));
}

void GtkRuntime::window_destroyed(const std::string& label) {
    // Gone from every lookup, and deleted, before the listener hears of it.
    (void)remove_window(label);
    if (!has_windows()) {
        closed_status.store(0);
    }
    window_event(label, WindowEventKind::destroyed);
    if (!has_windows()) {
        end_loop(0);
    }
}

int status_on_display_loss(int otherwise) {
    const int closed = closed_status.load();
    return closed >= 0 ? closed : otherwise;
}

}  // namespace brevix::shell::gtk
