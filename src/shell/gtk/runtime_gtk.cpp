#include "shell/gtk/runtime_gtk.hpp"

#include "shell/gtk/browsing_texts_gtk.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/executable_path.hpp"
#include "shell/gtk/data_dir.hpp"
#include "shell/gtk/web_context_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// Set once the last window has closed; -1 until then. Read by the display's loss handler,
// which may run on any thread and has nothing but the display to go by.
std::atomic<int> closed_status{-1};

// Far beyond any icon, small enough that the byte count cannot overflow.
constexpr std::uint32_t largest_icon_side = 16384;
constexpr std::uint64_t bytes_per_pixel = 4;

// A copy of the configured icon for GTK, or nothing when the configuration has none.
Result<GObjectRef<GdkPixbuf>> pixbuf_from_rgba(const RgbaImage& image) {
    if (image.width == 0 && image.height == 0 && image.pixels.empty()) {
        return GObjectRef<GdkPixbuf>();
    }
    const std::uint64_t expected = std::uint64_t{image.width} * image.height * bytes_per_pixel;
    if (image.width == 0 || image.height == 0 || image.width > largest_icon_side ||
        image.height > largest_icon_side || image.pixels.size() != expected) {
        return fail("the default window icon is not " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " RGBA pixels (" +
                    std::to_string(image.pixels.size()) + " bytes)");
    }
    GBytesRef bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    return GObjectRef<GdkPixbuf>(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                  width * static_cast<int>(bytes_per_pixel)));
}

// A pop-out's view for as long as it lives: a notification of its page clicked later brings
// its window forward, and one clicked after the window is gone does nothing.
class WeakViewRef {
public:
    explicit WeakViewRef(WebKitWebView* view) { g_weak_ref_init(&view_, view); }
    ~WeakViewRef() { g_weak_ref_clear(&view_); }
    WeakViewRef(const WeakViewRef&) = delete;
    WeakViewRef& operator=(const WeakViewRef&) = delete;

    void present_window() {
        const GObjectRef<WebKitWebView> view(static_cast<WebKitWebView*>(g_weak_ref_get(&view_)));
        if (!view) {
            return;
        }
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view.get()));
        if (GTK_IS_WINDOW(toplevel)) {
            gtk_window_present(GTK_WINDOW(toplevel));
        }
    }

private:
    GWeakRef view_;
};

std::string window_failure(std::string_view label, std::string_view cause) {
    return "cannot create the window \"" + std::string(label) + "\": " + std::string(cause);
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
    : WebWindowRuntime(std::move(listener)),
      context_(std::move(context)),
      setup_(std::move(setup)),
      drawing_(drawing) {
    // The configuration lives as long as the runtime, which outlives every window.
    set_browsing_texts(context_.config.browsing);
}

GtkRuntime::~GtkRuntime() = default;

Result<int> GtkRuntime::run_event_loop() {
    // The configured windows are made from inside the loop, so that whatever they trigger is
    // dispatched like everything after them.
    g_idle_add_full(G_PRIORITY_DEFAULT, start_application, this, nullptr);
    gtk_main();
    if (!outcome_) {
        outcome_ = 0;  // someone else quit the loop
    }
    shut_down();
    return *outcome_;
}

gboolean GtkRuntime::start_application(gpointer self) {
    static_cast<GtkRuntime*>(self)->start();
    return G_SOURCE_REMOVE;
}

void GtkRuntime::start() {
    for (const WindowConfig& config : context_.config.windows) {
        if (!config.create_at_start) {
            continue;
        }
        Result<void> created;
        guarded([&] { created = create_window_now(config); });
        if (!created) {
            end_loop(std::unexpected(created.error()));
        }
        if (ending()) {
            return;
        }
    }
    if (!setup_) {
        return;
    }
    guarded([&] {
        if (auto ready = setup_(App(shared_from_this())); !ready) {
            end_loop(std::unexpected(ready.error()));
        }
    });
}

void GtkRuntime::quit_event_loop() {
    gtk_main_quit();
}

void GtkRuntime::shut_down() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(tasks_mutex_);
        accepting_tasks_ = false;
        dropped.swap(tasks_);
        if (task_source_ != 0) {
            g_source_remove(task_source_);
            task_source_ = 0;
        }
    }
    // Destroyed unrun, outside the lock: a caller waiting on one of them learns that the
    // loop has ended.
    dropped.clear();

    release_windows();
    icon_.reset();
    permissions_.reset();
    web_context_.reset();
}

bool GtkRuntime::post(Task task) {
    std::lock_guard lock(tasks_mutex_);
    if (!accepting_tasks_ || !task) {
        return false;
    }
    tasks_.push_back(std::move(task));
    if (task_source_ == 0) {
        // One source drains the queue a task per dispatch, so window events interleave.
        task_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, run_next_task, this, nullptr);
    }
    return true;
}

gboolean GtkRuntime::run_next_task(gpointer self) {
    auto* runtime = static_cast<GtkRuntime*>(self);
    Task task;
    {
        std::lock_guard lock(runtime->tasks_mutex_);
        // After the loop has been asked to end, nothing more runs; the rest is dropped.
        if (runtime->tasks_.empty() || runtime->ending()) {
            runtime->task_source_ = 0;
            return G_SOURCE_REMOVE;
        }
        task = std::move(runtime->tasks_.front());
        runtime->tasks_.pop_front();
    }
    runtime->guarded([&] { task(); });
    return G_SOURCE_CONTINUE;
}

Result<std::filesystem::path> GtkRuntime::resource_dir() {
    auto executable = platform::current_executable_path();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    std::filesystem::path folder = executable->parent_path();
    if (folder.empty()) {
        return fail("the executable path " + executable->string() + " names no folder");
    }
    return folder;
}

Result<void> GtkRuntime::create_window_now(const WindowConfig& config) {
    if (open_windows_.contains(config.label) || windows().contains(config.label)) {
        return fail(window_failure(config.label, "a window with this label exists already"));
    }
    if (ending()) {
        return fail(window_failure(config.label, "the application is ending"));
    }
    // A window opened while another exists (the main window during the hand-over from the
    // splash) runs in that window's web process: starting a new one is most of the time a
    // second view takes to show its page.
    WebKitWebView* process_donor =
        open_windows_.empty() ? nullptr : open_windows_.begin()->second->web_view();
    WindowConfig drawn = config;
    drawn.hardware_acceleration =
        config.hardware_acceleration && drawing_ == DrawingMode::composited;
    auto window = GtkWebWindow::create(drawn, web_context_.get(), icon_.get(), *this, process_donor,
                                       context_.config.page_dialogs, context_.config.load_failure);
    if (!window) {
        return fail(window_failure(config.label, window.error().message), window.error().code);
    }
    GtkWebWindow& created = **window;
    if (const auto* page = std::get_if<ExternalUrl>(&config.content);
        page != nullptr && config.asks_for_permissions) {
        ask_for_permissions(created.web_view(), origin_of_address(page->url), permissions_,
                            context_.config.permissions,
                            [this, label = config.label] { present_now(label, {}); });
        // Its pop-outs' pages are of the same origin, and asked in their own windows.
        created.when_popout_made([this, origin = origin_of_address(page->url)](
                                     WebKitWebView* view) {
            ask_for_permissions(view, origin, permissions_, context_.config.permissions,
                                [view_of_popout = std::make_shared<WeakViewRef>(view)] {
                                    view_of_popout->present_window();
                                });
        });
    }
    // Registered before it is shown, so that its first events find it by label.
    windows().add(config.label);
    open_windows_.emplace(config.label, std::move(*window));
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
    // Gone from every lookup before the listener hears of it.
    windows().remove(label);
    open_windows_.erase(label);
    if (open_windows_.empty()) {
        closed_status.store(0);
    }
    window_event(label, WindowEventKind::destroyed);
    if (open_windows_.empty()) {
        end_loop(0);
    }
}

int status_on_display_loss(int otherwise) {
    const int closed = closed_status.load();
    return closed >= 0 ? closed : otherwise;
}

}  // namespace brevix::shell::gtk
