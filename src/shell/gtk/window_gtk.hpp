#pragma once
// One GTK toplevel window holding one web view, made from a window definition, together with
// the pop-outs that its pages open, which it owns. It reports what happens to it to a sink and
// knows nothing of labels' meaning or registries.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
#include "shell/gtk/page_dialogs_gtk.hpp"
#include "shell/gtk/window_geometry_gtk.hpp"
#include "shell/popout_windows.hpp"
#include "shell/web_view_policy.hpp"
#include "shell/window_events.hpp"
#include "shell/window_waiters.hpp"

namespace brevix::shell::gtk {

class FindBar;
class NoticeArea;
class WindowKeyboard;

// Called on the GTK thread, from inside the window's signal handlers.
class WindowEventSink : public WindowEvents {
public:
    // A callback run from a signal handler threw; nothing may unwind through GTK's frames.
    virtual void callback_failed(std::string_view what) = 0;

protected:
    ~WindowEventSink() = default;
};

// How long a creator waits for a window manager to put a new window on screen before it
// goes on regardless; a healthy one takes milliseconds.
inline constexpr guint longest_wait_for_map_seconds = 10;

class GtkWebWindow {
public:
    // Builds the window, hidden, and starts loading its content. Fails on a definition that
    // cannot become a window (sizes out of range, an unparsable address). With a
    // `process_donor`, the new view runs in that view's web process instead of starting one.
    static Result<std::unique_ptr<GtkWebWindow>> create(const WindowConfig& config,
                                                        WebKitWebContext* context, GdkPixbuf* icon,
                                                        WindowEventSink& sink,
                                                        WebKitWebView* process_donor = nullptr,
                                                        const PageDialogTexts& dialog_texts = {},
                                                        LoadFailureTexts failure_texts = {});

    // Destroys the window if it still exists, without telling the sink.
    ~GtkWebWindow();
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    // Maps the window when its definition asks for it to be visible, and starts loading its
    // page.
    void show();
    // Runs `script` in the page without waiting for it or for its result. While a page is
    // still loading, the script waits for it: run earlier, it would act on the document that
    // is about to be replaced and be lost.
    void evaluate_script(std::string script);
    // Has assistive technology speak `text` for the window; like a script, after the page
    // has loaded.
    void announce(std::string text);
    // Runs `then(true)` once the window is on screen (mapped by the window manager), at once
    // when it is already or is not to be shown, or after longest_wait_for_map_seconds when
    // nothing maps it; `then(false)` when the window is destroyed first.
    void when_shown(ShownHandler then);
    // Asks the window to close the way the user's close button does (a window that asks its
    // page first stays while the page's answer is pending, and when the user chooses to stay).
    void request_close();
    // Restores, raises and focuses the window; with the launch's startup id or activation
    // token when there is one.
    void present(std::string_view activation_token);
    [[nodiscard]] WebKitWebView* web_view() const { return web_view_.get(); }

    // Runs for every pop-out of this window's pages once its view exists, before its page
    // loads: what the creator sets up per view (the page's permissions) is set up there too.
    using PopoutMade = std::function<void(WebKitWebView* view)>;
    void when_popout_made(PopoutMade made) { popout_made_ = std::move(made); }

private:
    GtkWebWindow(std::string label, GtkWidget* toplevel, WindowEventSink& sink);
    class PopoutSink;

    // create() with the address already checked; an empty `first_address` loads nothing: the
    // engine loads a pop-out's page itself.
    static Result<std::unique_ptr<GtkWebWindow>> assemble(
        const WindowConfig& config, std::string first_address,
        std::optional<std::string> home_address, WebKitWebContext* context,
        GdkPixbuf* icon, WindowEventSink& sink, WebKitWebView* process_donor,
        const PageDialogTexts& dialog_texts, LoadFailureTexts failure_texts);

    // Pop-outs. Every window that a page of this window's family opens (its own pages, its
    // pop-outs' pages) belongs to the family's first window, the one its creator made: they
    // have its settings and go with it, and closing one ends nothing else.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                gpointer self);
    // A window of ours for the page of `opener` (this window or one of its pop-outs); its view
    // is related to the opener's, and it is shown when the engine says it is ready.
    GtkWidget* open_popout(GtkWebWindow& opener);
    static void on_ready_to_show(WebKitWebView* view, gpointer self);
    static void on_title_changed(GObject* view, GParamSpec* pspec, gpointer self);
    void popout_destroyed(const std::string& label);
    // The user's close of the family's first window asks each pop-out's page in turn, then its
    // own: one that keeps its page keeps every window open; once all agree, the pop-outs
    // close, then this window.
    void ask_next_page_of_family();
    void keep_family_open();
    static gboolean on_ask_next_page(gpointer self);
    // For a pop-out: asks its page whether it may close, and tells `answered` whether it
    // agreed (true) or the user kept it (false); the window stays either way.
    void ask_page_for_family(std::function<void(bool agreed)> answered);
    [[nodiscard]] bool family_shows_leave_question() const;

    void apply_settings(const WindowConfig& config, const WindowGeometry& geometry,
                        GdkPixbuf* icon);
    void connect_signals();
    // What the toplevel holds: the view alone, or with a browsing window's bars around it.
    GtkWidget* browsing_frame_around(GtkWidget* view, WindowKeys keys);
    void pack_find_bar_to_shrink(GtkWidget* column);
    void report_configure(PixelSize size, PixelPoint position);

    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static gboolean on_focus_out(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static void on_scale_factor(GObject* object, GParamSpec* pspec, gpointer self);
    static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_map_wait_over(gpointer self);
    void run_shown_waiters(bool shown);
    static void on_realize(GtkWidget* widget, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent load_event,
                                   gchar* failing_uri, GError* error, gpointer self);
    // Whether the main frame may show `address`: always, unless the window keeps to its
    // origin. A navigation elsewhere goes to the default program when it may.
    bool keeps_main_frame_navigation(const char* address);
    // Shows the failure page in place of the page at `address`, which could not be loaded.
    void show_failure_page(const char* address, std::string_view reason);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_page_let_go(WebKitWebView* view, gpointer self);

    std::string label_;
    GObjectRef<GtkWidget> toplevel_;
    GObjectRef<WebKitWebView> web_view_;
    WindowEventSink& sink_;
    bool show_on_creation_ = true;
    std::string first_address_;  // loaded by show()
    bool first_load_starts_web_process_ = true;
    bool destroyed_ = false;
    bool centre_frame_on_map_ = false;
    WindowGeometry geometry_;  // as fitted to the monitor
    // Window-manager functions to take away, applied once the X window exists.
    std::optional<GdkWMFunction> removed_functions_;
    bool mapped_ = false;
    ShownWaiters awaiting_map_;
    guint map_wait_source_ = 0;  // the time-out of the oldest waiter, 0 when none
    PageWaiters awaiting_page_;
    std::optional<PixelSize> last_size_;
    std::optional<PixelPoint> last_position_;
    bool file_drop_enabled_ = true;
    // The address the window was opened on, when its main frame keeps to that origin.
    std::optional<std::string> home_address_;
    LoadFailureTexts failure_texts_;
    bool loading_failure_page_ = false;
    std::optional<std::string> failed_address_;  // while the failure page stands for it
    std::optional<std::chrono::steady_clock::time_point> last_crash_reload_;
    bool asks_page_before_closing_ = false;
    std::optional<CloseCheck> close_check_;  // the page is asked whether it may close

    // What a pop-out is made of: the definition of the family's first window, its icon and
    // its dialogs' texts.
    WindowConfig config_;
    GObjectRef<GdkPixbuf> icon_;
    PageDialogTexts dialog_texts_;
    PopoutMade popout_made_;
    GtkWebWindow* family_ = this;  // the family's first window, which owns the pop-outs
    bool opened_by_page_ = false;  // a pop-out: its page's window.close() closes it
    std::string default_title_;    // a pop-out's title until its page has one
    // Where a pop-out opens, as its opener was when the page asked for it.
    ScreenArea opener_frame_;
    ScreenArea opener_work_area_;
    LogicalSize opener_frame_size_;
    std::size_t popouts_opened_ = 0;
    // The first window's: the pop-outs' sink and, declared after it, the pop-outs.
    std::unique_ptr<PopoutSink> popout_sink_;
    std::vector<std::unique_ptr<GtkWebWindow>> popouts_;
    // The family's close under way (while close_check_ is set): the pop-outs that have
    // agreed, the one asked now, and the idle source that asks the next.
    std::vector<GtkWebWindow*> popouts_agreed_;
    GtkWebWindow* popout_asked_ = nullptr;
    guint ask_next_source_ = 0;
    std::function<void(bool agreed)> family_answer_;  // a pop-out asked for its family
    // Declared after the view: gone before the view is let go.
    std::unique_ptr<PageDialogs> page_dialogs_;
    // After the view: they hold on to it and go first.
    std::unique_ptr<FindBar> find_bar_;
    std::unique_ptr<NoticeArea> notices_;
    std::unique_ptr<WindowKeyboard> keyboard_;
};

// What the pop-outs report reaches their first window alone: the application knows only the
// windows it made.
class GtkWebWindow::PopoutSink final : public WindowEventSink {
public:
    explicit PopoutSink(GtkWebWindow& family) : family_(family) {}

    void window_event(const std::string&, WindowEventKind) override {}
    void window_destroyed(const std::string& label) override;
    void files_dropped(const std::string&, std::vector<std::string>) override {}
    void callback_failed(std::string_view what) override;

private:
    GtkWebWindow& family_;
};

}  // namespace brevix::shell::gtk
