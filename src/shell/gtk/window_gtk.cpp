#include "shell/gtk/window_gtk.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "platform/standard_streams.hpp"
#include "shell/gtk/accessibility_gtk.hpp"
#include "shell/gtk/asset_scheme_gtk.hpp"
#include "shell/gtk/browser_keys_gtk.hpp"
#include "shell/gtk/downloads_gtk.hpp"
#include "shell/gtk/find_bar_gtk.hpp"
#include "shell/gtk/monitor_fit_gtk.hpp"
#include "shell/gtk/new_window_gtk.hpp"
#include "shell/gtk/notices_gtk.hpp"
#include "shell/gtk/uncovered_repaint_gtk.hpp"
#include "shell/instance_protocol.hpp"
#include "shell/load_failure_page.hpp"
#include "shell/navigation_rule.hpp"
#include "shell/web_view_policy.hpp"

namespace brevix::shell::gtk {

namespace {

// The address the web view loads: the program's own scheme for its pages, any other address
// as given once it parses.
Result<std::string> content_uri(const WindowContent& content) {
    if (const auto* page = std::get_if<AppPage>(&content)) {
        return app_page_uri(page->path);
    }
    const std::string& url = std::get<ExternalUrl>(content).url;
    GError* raw_error = nullptr;
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &raw_error)) {
        GErrorPtr error(raw_error);
        return fail("invalid URL \"" + url + "\": " + error.get()->message);
    }
    return url;
}

std::optional<GdkWMFunction> functions_to_remove(const WindowConfig& config) {
    if (config.minimizable && config.maximizable) {
        return std::nullopt;
    }
    // With GDK_FUNC_ALL set, the other bits name the functions to take away.
    int functions = GDK_FUNC_ALL;
    if (!config.minimizable) {
        functions |= GDK_FUNC_MINIMIZE;
    }
    if (!config.maximizable) {
        functions |= GDK_FUNC_MAXIMIZE;
    }
    return GdkWMFunction(functions);
}

// GTK centres the inner area before the window manager adds its frame, which leaves the
// frame lower by the height of the title bar. Once the frame exists, centre the frame as a
// whole, kept inside the work area so the title bar stays reachable; on a monitor too small
// for the window with that frame, the window first shrinks to fit.
void centre_frame(GtkWindow* window, WindowGeometry& geometry) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    const auto work_area = window_monitor_work_area(native);
    if (!work_area) {
        return;
    }
    const GdkRectangle& area = *work_area;
    const auto outer = fit_framed_window(window, geometry, area);
    if (!outer) {
        return;
    }
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    const int x = std::max(area.x, area.x + (area.width - outer->width) / 2);
    const int y = std::max(area.y, area.y + (area.height - outer->height) / 2);
    if (x != frame.x || y != frame.y) {
        gtk_window_move(window, x, y);
    }
}

}  // namespace

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::create(const WindowConfig& config,
                                                           WebKitWebContext* context,
                                                           GdkPixbuf* icon, WindowEventSink& sink,
                                                           WebKitWebView* process_donor,
                                                           const PageDialogTexts& dialog_texts,
                                                           LoadFailureTexts failure_texts) {
    auto uri = content_uri(config.content);
    if (!uri) {
        return std::unexpected(uri.error());
    }
    std::optional<std::string> home_address;
    if (config.keeps_to_its_origin) {
        home_address = *uri;
    }
    return assemble(config, std::move(*uri), std::move(home_address), context, icon, sink,
                    process_donor, dialog_texts, std::move(failure_texts));
}

Result<std::unique_ptr<GtkWebWindow>> GtkWebWindow::assemble(
    const WindowConfig& config, std::string first_address, std::optional<std::string> home_address,
    WebKitWebContext* context, GdkPixbuf* icon, WindowEventSink& sink,
    WebKitWebView* process_donor, const PageDialogTexts& dialog_texts,
    LoadFailureTexts failure_texts) {
    auto geometry = plan_window_geometry(config);
    if (!geometry) {
        return std::unexpected(geometry.error());
    }
    // The frame is the window manager's and known only once the window is mapped; a framed
    // window is fitted again then.
    if (const auto work_area = pointer_monitor_work_area(gdk_display_get_default())) {
        fit_geometry_to_work_area(*geometry, *work_area, {0, 0});
    }

    // GTK owns a new toplevel; the reference taken here keeps the object valid for this
    // wrapper until it lets go, whenever GTK destroys the window.
    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::unique_ptr<GtkWebWindow> window(new GtkWebWindow(config.label, toplevel, sink));
    window->show_on_creation_ = config.visible;
    // Only a pop-out's page is loaded by the engine rather than by the window.
    window->opened_by_page_ = first_address.empty();
    window->file_drop_enabled_ = config.file_drop_enabled;
    window->asks_page_before_closing_ = config.asks_page_before_closing;
    window->home_address_ = std::move(home_address);
    window->failure_texts_ = std::move(failure_texts);
    window->config_ = config;
    window->icon_ = icon != nullptr ? add_ref(icon) : GObjectRef<GdkPixbuf>();
    window->dialog_texts_ = dialog_texts;
    window->apply_settings(config, *geometry, icon);

    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), config.javascript_enabled);
    webkit_settings_set_enable_developer_extras(settings.get(), devtools_enabled(config));
    // Text that declares no encoding is read as UTF-8, not as the engine's Latin-1.
    webkit_settings_set_default_charset(settings.get(), "utf-8");
    if (!config.hardware_acceleration) {
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // A related view runs in its donor's web process and takes the donor's context and data
    // store, so it is only given a donor of the same kind.
    const bool shares_process =
        process_donor != nullptr &&
        bool(webkit_web_view_is_ephemeral(process_donor)) == config.incognito;
    // Our own reference, besides the window's, keeps the view valid until this wrapper has
    // disconnected from it, even after GTK has destroyed the window.
    window->web_view_ = GObjectRef<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(
        shares_process
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", process_donor, "settings",
                           settings.get(), nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                           "is-ephemeral", gboolean(config.incognito), nullptr))));
    GtkWidget* view = GTK_WIDGET(window->web_view_.get());
    if (config.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->web_view_.get(), &clear);
    }
    gtk_widget_show(view);
    describe_for_assistive_technology(toplevel, view, config.title, config.description);
    gtk_container_add(GTK_CONTAINER(toplevel), window->browsing_frame_around(view, config.keys));
    repaint_whole_view_when_uncovered(toplevel, view);
    gtk_widget_grab_focus(view);
    GtkWebWindow* const created = window.get();
    window->page_dialogs_ =
        std::make_unique<PageDialogs>(window->web_view_.get(), GTK_WINDOW(toplevel), dialog_texts,
                                      // The user keeps the page: a later close asks it again.
                                      [created] {
                                          created->close_check_.reset();
                                          if (auto answered =
                                                  std::exchange(created->family_answer_, {})) {
                                              answered(false);
                                          }
                                      });
    window->keyboard_ =
        std::make_unique<WindowKeyboard>(GTK_WINDOW(toplevel), window->web_view_.get(), config.keys,
                                         config.zoom_hotkeys_enabled, window->find_bar_.get());

    window->connect_signals();
    window->first_address_ = std::move(first_address);
    window->first_load_starts_web_process_ = !shares_process;
    return window;
}

GtkWebWindow::GtkWebWindow(std::string label, GtkWidget* toplevel, WindowEventSink& sink)
    : label_(std::move(label)), toplevel_(add_ref(toplevel)), sink_(sink) {}

GtkWidget* GtkWebWindow::browsing_frame_around(GtkWidget* view, WindowKeys keys) {
    if (keys != WindowKeys::browser) {
        return view;
    }
    // The find bar and the notices above the page; both take no room while they are empty.
    find_bar_ = std::make_unique<FindBar>(web_view_.get());
    notices_ = std::make_unique<NoticeArea>();
    set_notice_area(web_view_.get(), notices_.get());
    ask_before_automatic_downloads(web_view_.get());
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (!opened_by_page_) {
        gtk_box_pack_start(GTK_BOX(column), find_bar_->widget(), FALSE, FALSE, 0);
    } else {
        pack_find_bar_to_shrink(column);
    }
    gtk_box_pack_start(GTK_BOX(column), notices_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_widget_show(column);
    return column;
}

void GtkWebWindow::pack_find_bar_to_shrink(GtkWidget* column) {
    // The bar's fields would otherwise make its width the window's smallest, wider than a
    // page may ask a pop-out to be: narrower, the bar is cut at the right.
    GtkWidget* find_bar_holder = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(find_bar_holder), GTK_POLICY_EXTERNAL,
                                   GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(find_bar_holder), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(find_bar_holder), TRUE);
    gtk_container_add(GTK_CONTAINER(find_bar_holder), find_bar_->widget());
    // The bar's own parts stay as it shows them.
    if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(find_bar_holder));
        GTK_IS_VIEWPORT(viewport)) {
        gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
        gtk_widget_show(viewport);
    }
    gtk_widget_show(find_bar_holder);
    gtk_box_pack_start(GTK_BOX(column), find_bar_holder, FALSE, FALSE, 0);
}

GtkWebWindow::~GtkWebWindow() {
    // A family's close under way ends here, unanswered; the pop-outs go before their first
    // window.
    family_answer_ = nullptr;
    if (ask_next_source_ != 0) {
        g_source_remove(std::exchange(ask_next_source_, 0));
    }
    popouts_.clear();
    // Nobody may be left waiting for a window that will never appear.
    run_shown_waiters(mapped_);
    keyboard_.reset();
    g_signal_handlers_disconnect_by_data(toplevel_.get(), this);
    if (web_view_) {
        g_signal_handlers_disconnect_by_data(web_view_.get(), this);
        // A download may end after its window: it then finds no notices to show.
        set_notice_area(web_view_.get(), nullptr);
    }
    if (!destroyed_) {
        gtk_widget_destroy(toplevel_.get());
    }
}

void GtkWebWindow::apply_settings(const WindowConfig& config, const WindowGeometry& geometry,
                                  GdkPixbuf* icon) {
    GtkWindow* window = GTK_WINDOW(toplevel_.get());
    gtk_window_set_title(window, config.title.c_str());
    if (icon) {
        gtk_window_set_icon(window, icon);
    }

    gtk_window_set_resizable(window, !geometry.fixed_size);
    apply_inner_size(window, geometry);
    geometry_ = geometry;
    if (!places_windows_itself(gtk_widget_get_display(GTK_WIDGET(window)))) {
        // Wayland: the compositor places every window, and GTK's centring would only ask
        // for a pointer that a compositor without input devices does not have.
    } else if (geometry.centred) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        centre_frame_on_map_ = config.decorations;
    } else if (geometry.position) {
        gtk_window_move(window, geometry.position->x, geometry.position->y);
    }

    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    removed_functions_ = functions_to_remove(config);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_focus_on_map(window, config.focus);
    if (config.maximized) {
        gtk_window_maximize(window);
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(window);
    }
    if (config.transparent) {
        if (GdkVisual* visual =
                gdk_screen_get_rgba_visual(gtk_widget_get_screen(toplevel_.get()))) {
            gtk_widget_set_visual(toplevel_.get(), visual);
            gtk_widget_set_app_paintable(toplevel_.get(), TRUE);
        }
    }
}

void GtkWebWindow::connect_signals() {
    GtkWidget* toplevel = toplevel_.get();
    g_signal_connect(toplevel, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(toplevel, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(toplevel, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(toplevel, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
    g_signal_connect(toplevel, "map-event", G_CALLBACK(on_map), this);
    if (removed_functions_) {
        g_signal_connect(toplevel, "realize", G_CALLBACK(on_realize), this);
    }
    g_signal_connect(web_view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(web_view_.get(), "web-process-terminated",
                     G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(web_view_.get(), "close", G_CALLBACK(on_page_let_go), this);
    if (home_address_) {
        // The backend's own pages open in windows of ours.
        g_signal_connect(web_view_.get(), "create", G_CALLBACK(on_create), this);
    } else {
        open_new_window_requests_outside(web_view_.get());
    }
}

void GtkWebWindow::show() {
    // A load that launches a web process (and, the first time, sets up the engine's drawing)
    // holds this thread for a while, so the window manager is asked to map the window first;
    // a load in a running web process is quick, and runs while the window is being mapped.
    if (!first_load_starts_web_process_ && !first_address_.empty()) {
        webkit_web_view_load_uri(web_view_.get(), first_address_.c_str());
    }
    if (show_on_creation_) {
        gtk_widget_show(toplevel_.get());
        gdk_display_flush(gtk_widget_get_display(toplevel_.get()));
    }
    if (first_load_starts_web_process_ && !first_address_.empty()) {
        webkit_web_view_load_uri(web_view_.get(), first_address_.c_str());
    }
}

void GtkWebWindow::evaluate_script(std::string script) {
    // WebKit reports a load as started only some time after it was asked for, so the state
    // is ours rather than webkit_web_view_is_loading().
    if (const auto now = awaiting_page_.script_now(std::move(script))) {
        webkit_web_view_evaluate_javascript(web_view_.get(), now->c_str(),
                                            static_cast<gssize>(now->size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

void GtkWebWindow::announce(std::string text) {
    if (const auto now = awaiting_page_.announcement_now(std::move(text))) {
        announce_to_assistive_technology(toplevel_.get(), *now);
    }
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (load_event == WEBKIT_LOAD_STARTED) {
        window->awaiting_page_.page_unloaded();
        // A load starts a process for the page when it has none.
        window->keyboard_->set_page_running(true);
        return;
    }
    if (load_event == WEBKIT_LOAD_COMMITTED) {
        // A new document: whatever the user agreed to leave is gone.
        window->page_dialogs_->navigation_settled();
        if (!window->loading_failure_page_) {
            window->failed_address_.reset();
        }
        return;
    }
    if (load_event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    window->loading_failure_page_ = false;
    // A failed load finishes too, on WebKit's error page.
    window->awaiting_page_.page_has_loaded(
        [window](std::string script) { window->evaluate_script(std::move(script)); },
        [window](std::string text) { window->announce(std::move(text)); });
}

bool GtkWebWindow::keeps_main_frame_navigation(const char* address) {
    if (!home_address_) {
        return true;
    }
    const std::string target = address != nullptr ? address : "";
    switch (decide_main_frame_navigation(target, *home_address_)) {
        case MainFrameNavigation::stay:
            return true;
        case MainFrameNavigation::open_outside:
            open_in_default_program(web_view_.get(), target.c_str());
            return false;
        case MainFrameNavigation::refuse:
            platform::write_diagnostic("the window \"" + label_ + "\" does not go to " + target);
            return false;
    }
    return false;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    // The engine asks about navigations of every frame alike; only a response tells the main
    // frame's own document apart, and a redirect has then reached its last address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            window->keeps_main_frame_navigation(webkit_uri_response_get_uri(
                webkit_response_policy_decision_get_response(response)))) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // The engine reloads the failure page itself, not the page it stands for: a reload (its
    // button, F5) asks for the failed address again.
    if (window->failed_address_ &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
        webkit_policy_decision_ignore(decision);
        const std::string address = *window->failed_address_;
        webkit_web_view_load_uri(window->web_view_.get(), address.c_str());
        return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool page_initiated =
        webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
        webkit_navigation_action_is_redirect(action);
    // A file dropped on the view would replace the page by the file: the window takes the
    // drop instead, or refuses it when its definition says so.
    if (uri == nullptr || !is_dropped_file_navigation(uri, true, page_initiated)) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (!window->file_drop_enabled_) {
        return TRUE;
    }
    std::vector<std::string> paths;
    if (GCharPtr path{g_filename_from_uri(uri, nullptr, nullptr)}) {
        paths.emplace_back(path.get());
    }
    if (!paths.empty()) {
        window->sink_.files_dropped(window->label_, std::move(paths));
    }
    return TRUE;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                      GError* error, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (!window->home_address_) {
        return FALSE;
    }
    // A response the window refused, or a download taking over, ends the load this way: the
    // decision is made and the page that was there stays.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        window->page_dialogs_->navigation_settled();
        return TRUE;
    }
    const bool cancelled =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    // An address elsewhere that gave no response (no such host, nothing listening, a scheme
    // the engine cannot load) is decided here; the window keeps what it showed.
    if (decide_main_frame_navigation(failing_uri != nullptr ? failing_uri : "",
                                     *window->home_address_) != MainFrameNavigation::stay) {
        if (!cancelled) {
            (void)window->keeps_main_frame_navigation(failing_uri);
        }
        window->page_dialogs_->navigation_settled();
        return TRUE;
    }
    // A load that the user or a newer load stopped is no failure; and the failure page itself
    // never fails into another one.
    if (cancelled || std::exchange(window->loading_failure_page_, false)) {
        window->page_dialogs_->navigation_settled();
        return FALSE;
    }
    window->show_failure_page(failing_uri, error->message);
    return TRUE;
}

void GtkWebWindow::show_failure_page(const char* address, std::string_view reason) {
    const std::string shown_address = address != nullptr ? address : "";
    const std::string page = load_failure_page(failure_texts_, shown_address, reason);
    // The page the user agreed to leave for this load is still there; the failure page ends
    // that same navigation and must not ask again.
    page_dialogs_->leave_unasked_once_agreed();
    loading_failure_page_ = true;
    failed_address_ = shown_address;
    // Under the failing address, which the page then shows as its own.
    webkit_web_view_load_alternate_html(web_view_.get(), page.c_str(), shown_address.c_str(),
                                        nullptr);
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;  // our own doing
    }
    auto* window = static_cast<GtkWebWindow*>(self);
    window->keyboard_->set_page_running(false);
    if (window->close_check_) {
        // The page that was to answer is gone, and with it what it held: nothing to ask.
        gtk_widget_destroy(window->toplevel_.get());
        return;
    }
    // The view stays blank until its page loads again.
    const auto now = std::chrono::steady_clock::now();
    if (!may_reload_after_crash(window->last_crash_reload_, now)) {
        platform::write_diagnostic("the page of the window \"" + window->label_ +
                                   "\" lost its process again; not reloading it");
        // Not a stale picture of the page: the failure page, in a process of its own, with
        // its reload button for when the user wants the page back.
        if (window->home_address_) {
            const char* address = webkit_web_view_get_uri(view);
            window->show_failure_page(address != nullptr ? address : window->home_address_->c_str(),
                                      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                          ? "the web process exceeded its memory limit"
                                          : "the web process crashed");
        }
        return;
    }
    window->last_crash_reload_ = now;
    // Loaded as a new navigation: a reload without a process would take the page from the
    // history's cache and never ask its server.
    if (const char* address = webkit_web_view_get_uri(view)) {
        const std::string current(address);
        webkit_web_view_load_uri(view, current.c_str());
    }
}

void GtkWebWindow::request_close() {
    gtk_window_close(GTK_WINDOW(toplevel_.get()));
}

void GtkWebWindow::present(std::string_view activation_token) {
    GtkWindow* window = GTK_WINDOW(toplevel_.get());
    guint32 time = GDK_CURRENT_TIME;
    if (!activation_token.empty()) {
        // The launch's own token, so that the window manager grants the focus it asked for.
        const std::string token(activation_token);
        gtk_window_set_startup_id(window, token.c_str());
        time = instance::startup_time_from_id(token).value_or(GDK_CURRENT_TIME);
    }
    gtk_window_deiconify(window);
    gtk_window_present_with_time(window, time);
}

void GtkWebWindow::report_configure(PixelSize size, PixelPoint position) {
    const bool resized = last_size_ != size;
    const bool moved = last_position_ != position;
    last_size_ = size;
    last_position_ = position;
    // The sink may run long; nothing of this object is used after it has been called.
    const std::string label = label_;
    WindowEventSink& sink = sink_;
    if (resized) {
        sink.window_event(label, WindowEventKind::resized);
    }
    if (moved) {
        sink.window_event(label, WindowEventKind::moved);
    }
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->sink_.window_event(window->label_, WindowEventKind::close_requested);
    if (!window->asks_page_before_closing_) {
        return FALSE;  // let GTK go on and destroy the window
    }
    std::optional<CloseCheck> check = window->close_check_;
    if (check) {
        check->question_shown = window->family_shows_leave_question();
    }
    const auto now = std::chrono::steady_clock::now();
    switch (answer_close_request(check, now)) {
        case CloseRequestAnswer::wait:
            return TRUE;
        case CloseRequestAnswer::close_now:
            return FALSE;
        case CloseRequestAnswer::ask_page:
            break;
    }
    window->close_check_ = CloseCheck{now};
    if (!window->popouts_.empty()) {
        // The pop-outs' pages first, each in turn, then this one's.
        window->popouts_agreed_.clear();
        window->ask_next_page_of_family();
        return TRUE;
    }
    // The page runs its beforeunload handling; when it lets go, "close" follows, at once when
    // it has no process to ask. May delete `window`.
    webkit_web_view_try_close(window->web_view_.get());
    return TRUE;
}

void GtkWebWindow::on_page_let_go(WebKitWebView*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (auto answered = std::exchange(window->family_answer_, {})) {
        // Asked for its family's close: the window stays until the family closes.
        window->close_check_.reset();
        answered(true);
        return;
    }
    // The user's close ends the window, and so does a pop-out's own window.close(); the page
    // of a window that the program opened cannot close it.
    if (window->close_check_ || window->opened_by_page_) {
        gtk_widget_destroy(window->toplevel_.get());
    }
}

void GtkWebWindow::on_destroy(GtkWidget* widget, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    // GTK unmaps the window only after its destroy handlers, and what listens for the
    // destruction may take a while (ending child processes): off the screen first.
    gtk_widget_hide(widget);
    // No pop-out outlives its family's first window.
    window->popouts_.clear();
    gdk_display_flush(gtk_widget_get_display(widget));
    window->destroyed_ = true;
    window->run_shown_waiters(false);
    const std::string label = window->label_;
    // May delete `window`.
    window->sink_.window_destroyed(label);
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    static_cast<GtkWebWindow*>(self)->report_configure({event->width, event->height},
                                                       {event->x, event->y});
    return FALSE;  // GTK itself needs the event to lay the window out
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->sink_.window_event(window->label_, WindowEventKind::focused);
    return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->sink_.window_event(window->label_, WindowEventKind::unfocused);
    return FALSE;
}

void GtkWebWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->sink_.window_event(window->label_, WindowEventKind::scale_factor_changed);
}

gboolean GtkWebWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (std::exchange(window->centre_frame_on_map_, false)) {
        centre_frame(GTK_WINDOW(widget), window->geometry_);
    }
    window->mapped_ = true;
    window->run_shown_waiters(true);
    return FALSE;
}

void GtkWebWindow::when_shown(ShownHandler then) {
    awaiting_map_.add(std::move(then));
    if (mapped_ || destroyed_ || !show_on_creation_) {
        run_shown_waiters(!destroyed_);
        return;
    }
    if (map_wait_source_ == 0) {
        map_wait_source_ =
            g_timeout_add_seconds(longest_wait_for_map_seconds, on_map_wait_over, this);
    }
}

gboolean GtkWebWindow::on_map_wait_over(gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->map_wait_source_ = 0;  // removed by returning G_SOURCE_REMOVE
    // The window exists and is meant to be seen; only the window manager is late.
    window->run_shown_waiters(true);
    return G_SOURCE_REMOVE;
}

void GtkWebWindow::run_shown_waiters(bool shown) {
    if (map_wait_source_ != 0) {
        g_source_remove(std::exchange(map_wait_source_, 0));
    }
    awaiting_map_.run(shown, [this](const char* what) { sink_.callback_failed(what); });
}

void GtkWebWindow::on_realize(GtkWidget* widget, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    gdk_window_set_functions(gtk_widget_get_window(widget), *window->removed_functions_);
}

}  // namespace brevix::shell::gtk
