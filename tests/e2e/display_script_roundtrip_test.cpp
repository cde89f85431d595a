// The failure display's script, run by the real web engine on the real loading page: the
// page must show exactly the message, as one element, whatever characters the message holds.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "builtin_config.hpp"
#include "harness/display_session.hpp"
#include "harness/temp_dir.hpp"
#include "shell/gtk/gobject_ref_gtk.hpp"
#include "product/splash/failure_display.hpp"

namespace brevix::e2e {
namespace {

using shell::gtk::GCharPtr;
using shell::gtk::GErrorPtr;
using shell::gtk::GObjectRef;

// Registering during static initialisation puts the environment in place before the suite's set-up
// asks DisplayEnvironment::session() for a display. GoogleTest takes ownership of the object, so
// nothing here deletes it.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The limit holds for a single wait: each page load and each script gets its own 30 seconds.
constexpr guint engine_timeout_ms = 30'000;

// Runs the default main context until `done` is set or the time is up.
class LoopWait {
public:
    // A null context means the default one, which is also where g_timeout_add attaches the timer.
    LoopWait() : loop_(g_main_loop_new(nullptr, FALSE)) {}
    ~LoopWait() { g_main_loop_unref(loop_); }
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;

    // False when the time ran out first.
    bool run() {
        // Quitting a loop that is not running yet has no effect on a later run, so a finish() that
        // came early must be noticed here, or the loop would turn until the timer fires.
        if (done_) {
            return true;
        }
        const guint timer = g_timeout_add(engine_timeout_ms, on_timeout, this);
        g_main_loop_run(loop_);
        // A timer that fired has already removed itself through its return value. One still
        // pending holds `this` and has to go before the object does.
        if (!timed_out_) {
            g_source_remove(timer);
        }
        return done_;
    }
    void finish() {
        done_ = true;
        g_main_loop_quit(loop_);
    }

private:
    static gboolean on_timeout(gpointer self) {
        auto* wait = static_cast<LoopWait*>(self);
        wait->timed_out_ = true;
        g_main_loop_quit(wait->loop_);
        return G_SOURCE_REMOVE;
    }
    GMainLoop* loop_;
    bool done_ = false;
    bool timed_out_ = false;
};

// State shared by evaluate() and the engine's callback. The wait's done_ is never set back, so one
// object serves one script.
struct Evaluation {
    LoopWait wait;
    std::optional<std::string> value;  // the result as text, when the script ran
    std::string error;
};

// One window and one web view serve the whole suite, hence the static members. A case gets a clean
// document by loading the page again, not by making a new view.
class DisplayScriptRoundTrip : public ::testing::Test {
protected:
    // GDK reads the display variables when gtk_init_check opens the display, so they are set
    // first. A leftover WAYLAND_DISPLAY could make it choose a Wayland session over the test's X
    // display.
    static void SetUpTestSuite() {
        ::setenv("DISPLAY", DisplayEnvironment::session().name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("NO_AT_BRIDGE", "1", 1);
        // The engine keeps caches and data of its own; they stay out of the user's home.
        engine_home.emplace("brevix-engine");
        ::setenv("XDG_CACHE_HOME", (*engine_home / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*engine_home / "data").c_str(), 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the display";
        auto context = make_builtin_context();
        ASSERT_TRUE(context) << context.error().message;
        const auto page = context->assets.get("/loading.html");
        ASSERT_TRUE(page) << "no loading page in the asset table";
        // The suite keeps a string of its own, because the context ends with this function.
        loading_page = *page;

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 420, 280);
        view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
    }

    static void TearDownTestSuite() {
        // A failed ASSERT in the set-up can leave the window unmade.
        if (window != nullptr) {
            // The view is the window's child and is destroyed with it, so both pointers are
            // cleared together.
            gtk_widget_destroy(window);
            window = nullptr;
            view = nullptr;
        }
        loading_page.reset();
        engine_home.reset();
    }

    // Loads the loading page afresh and waits until it has loaded.
    static void load_loading_page() {
        LoopWait wait;
        // Connected before the load starts, so that its end cannot be missed.
        const gulong handler =
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 // The signal comes several times during a load, and only the last
                                 // stage ends the wait. WebKit reports that stage after a failed
                                 // load too.
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     static_cast<LoopWait*>(data)->finish();
                                 }
                             }),
                             &wait);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), loading_page->c_str(), nullptr);
        const bool loaded = wait.run();
        // The handler holds the address of the local `wait`, so it is disconnected before the
        // ASSERT below can return.
        g_signal_handler_disconnect(view, handler);
        ASSERT_TRUE(loaded) << "the loading page did not load";
    }

    // Runs `script` in the page; its result as text, or the engine's error.
    static void evaluate(Evaluation& evaluation, const std::string& script) {
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* done = static_cast<Evaluation*>(data);
                GError* raw_error = nullptr;
                GObjectRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &raw_error));
                GErrorPtr error(raw_error);
                if (value) {
                    // The conversion follows JavaScript's rules: the number 1 becomes "1", and a
                    // script that yields nothing gives "undefined". A value is therefore present
                    // even when the script has no result.
                    GCharPtr text(jsc_value_to_string(value.get()));
                    done->value = std::string(text.get() != nullptr ? text.get() : "");
                } else {
                    done->error = error ? error.get()->message : "no result";
                }
                done->wait.finish();
            },
            &evaluation);
        if (!evaluation.wait.run()) {
            evaluation.error = "the engine did not answer in time";
        }
    }

    static std::optional<std::string> value_of(const std::string& expression) {
        Evaluation evaluation;
        evaluate(evaluation, expression);
        // Not fatal, so the remaining checks still run; the caller's comparison fails as well,
        // since an empty optional equals no text.
        EXPECT_TRUE(evaluation.value) << expression << ": " << evaluation.error;
        return evaluation.value;
    }

    static inline GtkWidget* window = nullptr;
    static inline GtkWidget* view = nullptr;
    static inline std::optional<std::string> loading_page;
    static inline std::optional<TempDir> engine_home;
};

struct MessageCase {
    const char* name;
    std::string message;
    std::optional<std::string> shown;  // what the page shows, when it is not the message itself
};

TEST_F(DisplayScriptRoundTrip, PageShowsExactlyTheMessageInOneElement) {
    const MessageCase cases[] = {
        {"user text", "安裝不完整：找不到後端程式（backend/velmar-backend）。請重新安裝。", {}},
        {"apostrophe", "It's the backend's fault", {}},
        {"backslash", "C:\\Program Files\\velmar\\", {}},
        {"backslash before apostrophe", "\\' and \\\\'", {}},
        {"line feed", "first line\nsecond line", {}},
        {"carriage return", "first\r\nsecond", {}},
        {"line separator", "a\u2028b", {}},
        {"paragraph separator", "a\u2029b", {}},
        {"markup and entities", "<b>x</b> & &amp;", {}},
        {"double quote", "say \"hi\"", {}},
        {"closing the block", "</div><script>document.title='x'</script>", {}},
        {"element with a handler", "<img src=x onerror=\"document.title='x'\">", {}},
        {"empty", "", {}},
        {"broken UTF-8", "bad \xff byte", "bad \uFFFD byte"},
    };
    for (const MessageCase& each : cases) {
        SCOPED_TRACE(each.name);
        // An ASSERT inside a helper leaves only the helper; this macro is what ends the test. The
        // fresh load also undoes what the previous case did to the body and the title.
        ASSERT_NO_FATAL_FAILURE(load_loading_page());
        Evaluation shown;
        evaluate(shown, display_script(each.message));
        EXPECT_TRUE(shown.value) << "the display script failed: " << shown.error;

        // A message's "</div>" taken as markup would close the block early and could leave a
        // second element beside it.
        EXPECT_EQ(value_of("document.body.children.length"), "1");
        EXPECT_EQ(value_of("document.body.firstElementChild.tagName"), "DIV");
        // Taken as markup, "<b>x</b> & &amp;" would read back as "x & &"; as plain text it comes
        // back unchanged. Only the broken UTF-8 case expects something else, U+FFFD in place of
        // the bad byte.
        EXPECT_EQ(value_of("document.body.firstElementChild.textContent"),
                  each.shown.value_or(each.message));
        EXPECT_EQ(value_of("document.body.firstElementChild.children.length"), "0");
        EXPECT_EQ(value_of("document.body.firstElementChild.getAttribute('style')"),
                  "font-family:sans-serif;padding:2em;text-align:center");
        // Two of the messages would set the title to "x" if their script or handler ran, so the
        // loading page's own title must still be there.
        EXPECT_EQ(value_of("document.title"), "Brevix") << "page script ran";
    }
}

}  // namespace
}  // namespace brevix::e2e
