#pragma once
// The find bar of a browsing window: a search field above the page with the number of
// matches, previous and next. The page keeps the keyboard focus once the bar closes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

// Whether a search for `typed` tells upper from lower case: only when it holds an upper-case
// letter, as browsers do (invalid UTF-8 counts as having none).
[[nodiscard]] bool search_matches_case(std::string_view typed);

// The text beside the field: the number of matches, "none", or nothing before a search.
[[nodiscard]] std::string match_count_text(std::optional<unsigned> matches);

class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The bar, to be placed above the page; hidden until opened.
    [[nodiscard]] GtkWidget* widget() const { return bar_.get(); }
    [[nodiscard]] bool is_open() const;

    // Shows the bar with the keyboard focus in its field, the text there selected.
    void open();
    // Hides the bar, takes the page's highlights away and gives the focus back to the page.
    void close();
    // Goes to the next or previous match of the text in the field; opens the bar when it is
    // closed or the field is empty.
    void find_next();
    void find_previous();

private:
    void search_again();

    static void on_search_changed(GtkSearchEntry* entry, gpointer self);
    static void on_activate(GtkEntry* entry, gpointer self);
    static void on_next_match(GtkSearchEntry* entry, gpointer self);
    static void on_previous_match(GtkSearchEntry* entry, gpointer self);
    static void on_mode_changed(GObject* bar, GParamSpec* pspec, gpointer self);
    static void on_next_clicked(GtkButton* button, gpointer self);
    static void on_previous_clicked(GtkButton* button, gpointer self);
    static void on_counted(WebKitFindController* controller, guint count, gpointer self);
    static void on_not_found(WebKitFindController* controller, gpointer self);

    WebKitWebView* view_;  // outlives the bar: the window destroys the bar first
    WebKitFindController* controller_;
    GObjectRef<GtkWidget> bar_;
    // Held apart from the bar: their handlers are disconnected after GTK destroyed the bar.
    GObjectRef<GtkWidget> entry_;
    GObjectRef<GtkWidget> count_;
    GObjectRef<GtkWidget> previous_;
    GObjectRef<GtkWidget> next_;
};

}  // namespace brevix::shell::gtk
