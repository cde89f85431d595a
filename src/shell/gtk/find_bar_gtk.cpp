#include "shell/gtk/find_bar_gtk.hpp"

#include <string>

#include "shell/gtk/browsing_texts_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// WebKit counts at most this many matches; a page with more shows this number.
constexpr guint most_matches_counted = 1000;

// A new widget has only a floating reference, which the first container would claim. Sinking it
// first gives this class a reference of its own beside the container's.
GObjectRef<GtkWidget> sunk(GtkWidget* fresh) {
    return GObjectRef<GtkWidget>(GTK_WIDGET(g_object_ref_sink(fresh)));
}

}  // namespace

bool search_matches_case(std::string_view typed) {
    const char* end = nullptr;
    // Validation comes first because the GLib calls below that decode and step are defined only
    // for valid UTF-8.
    if (!g_utf8_validate(typed.data(), static_cast<gssize>(typed.size()), &end)) {
        return false;
    }
    // Steps by character, not byte: "É" is two bytes but is tested once, as U+00C9, and gives
    // true; "zürich" runs to the end and gives false.
    for (const char* at = typed.data(); at < typed.data() + typed.size();
         at = g_utf8_next_char(at)) {
        if (g_unichar_isupper(g_utf8_get_char(at))) {
            return true;
        }
    }
    return false;
}

std::string match_count_text(std::optional<unsigned> matches) {
    if (!matches) {
        return {};
    }
    if (*matches == 0) {
        return browsing_texts().find_none;
    }
    return browsing_texts().find_count_prefix + std::to_string(*matches) +
           browsing_texts().find_count_suffix;
}

FindBar::FindBar(WebKitWebView* view)
    : view_(view), controller_(webkit_web_view_get_find_controller(view)) {
    bar_ = sunk(gtk_search_bar_new());
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_.get()), TRUE);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    entry_ = sunk(gtk_search_entry_new());
    GtkEntry* entry = GTK_ENTRY(entry_.get());
    gtk_entry_set_placeholder_text(entry, browsing_texts().find_placeholder.c_str());
    gtk_entry_set_width_chars(entry, 30);
    count_ = sunk(gtk_label_new(""));
    gtk_label_set_width_chars(GTK_LABEL(count_.get()), 8);
    previous_ = sunk(gtk_button_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(previous_.get(), browsing_texts().find_previous.c_str());
    next_ = sunk(gtk_button_new_from_icon_name("go-down-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(next_.get(), browsing_texts().find_next.c_str());
    // The buttons act on the field's text; the focus stays in the field.
    gtk_widget_set_focus_on_click(previous_.get(), FALSE);
    gtk_widget_set_focus_on_click(next_.get(), FALSE);
    for (GtkWidget* part : {entry_.get(), previous_.get(), next_.get(), count_.get()}) {
        gtk_box_pack_start(GTK_BOX(row), part, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(bar_.get()), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_.get()), entry);
    gtk_widget_show_all(bar_.get());

    g_signal_connect(bar_.get(), "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), this);
    g_signal_connect(entry, "search-changed", G_CALLBACK(on_search_changed), this);
    g_signal_connect(entry, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(entry, "next-match", G_CALLBACK(on_next_match), this);
    g_signal_connect(entry, "previous-match", G_CALLBACK(on_previous_match), this);
    g_signal_connect(next_.get(), "clicked", G_CALLBACK(on_next_clicked), this);
    g_signal_connect(previous_.get(), "clicked", G_CALLBACK(on_previous_clicked), this);
    g_signal_connect(controller_, "counted-matches", G_CALLBACK(on_counted), this);
    g_signal_connect(controller_, "failed-to-find-text", G_CALLBACK(on_not_found), this);
}

FindBar::~FindBar() {
    g_signal_handlers_disconnect_by_data(controller_, this);
    // The references held here keep these widgets valid even if the window has already destroyed
    // them. The count label is left out because no handler is connected to it.
    for (GtkWidget* part : {bar_.get(), entry_.get(), previous_.get(), next_.get()}) {
        g_signal_handlers_disconnect_by_data(part, this);
    }
}

bool FindBar::is_open() const {
    return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_.get())) != FALSE;
}

void FindBar::open() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), TRUE);
    // The bar slides its field in over frames, and until the first of them has shown it, the
    // field has no window of its own: keys typed at once after the first Ctrl+F reached a
    // field that could not take them, with a critical warning each. Made at once, it can.
    gtk_widget_realize(entry_.get());
    gtk_widget_grab_focus(entry_.get());  // selects the field's text
}

void FindBar::close() {
    // The rest follows in on_mode_changed, as it does for the bar's own close button.
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_.get()), FALSE);
}

void FindBar::on_mode_changed(GObject*, GParamSpec*, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    // The property also notifies on opening, which needs nothing here since open() places the
    // focus itself.
    if (bar->is_open()) {
        return;
    }
    webkit_find_controller_search_finish(bar->controller_);
    gtk_widget_grab_focus(GTK_WIDGET(bar->view_));
}

void FindBar::search_again() {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(entry_.get()));
    // With nothing to look for, the previous search is ended so that its highlights and count do
    // not outlast the text.
    if (text.empty()) {
        webkit_find_controller_search_finish(controller_);
        gtk_label_set_text(GTK_LABEL(count_.get()), "");
        return;
    }
    // Both calls below get the same options, so the count matches what is found: "gtk" adds the
    // case-insensitive flag and also finds "GTK", while "Gtk" keeps only wrap-around.
    guint32 options = WEBKIT_FIND_OPTIONS_WRAP_AROUND;
    if (!search_matches_case(text)) {
        options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
    }
    // Counted first: the search that follows leaves the match that next and previous go on
    // from, which a later count could move back to the first one.
    webkit_find_controller_count_matches(controller_, text.c_str(), options, most_matches_counted);
    webkit_find_controller_search(controller_, text.c_str(), options, most_matches_counted);
}

void FindBar::find_next() {
    // Stepping needs a search in progress, and closing the bar ended it. A new search already goes
    // to a match, so no further step follows it.
    if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_.get())) == 0) {
        open();
        search_again();
        return;
    }
    webkit_find_controller_search_next(controller_);
}

void FindBar::find_previous() {
    // The new search runs forward here too; going backward begins with the next call, once the bar
    // is open with text in it.
    if (!is_open() || gtk_entry_get_text_length(GTK_ENTRY(entry_.get())) == 0) {
        open();
        search_again();
        return;
    }
    webkit_find_controller_search_previous(controller_);
}

void FindBar::on_search_changed(GtkSearchEntry*, gpointer self) {
    static_cast<FindBar*>(self)->search_again();
}

void FindBar::on_activate(GtkEntry*, gpointer self) { static_cast<FindBar*>(self)->find_next(); }

// The entry emits this from its own key binding, Ctrl+G by default, while it has the focus.
void FindBar::on_next_match(GtkSearchEntry*, gpointer self) {
    static_cast<FindBar*>(self)->find_next();
}

void FindBar::on_previous_match(GtkSearchEntry*, gpointer self) {
    static_cast<FindBar*>(self)->find_previous();
}

void FindBar::on_next_clicked(GtkButton*, gpointer self) {
    static_cast<FindBar*>(self)->find_next();
}

void FindBar::on_previous_clicked(GtkButton*, gpointer self) {
    static_cast<FindBar*>(self)->find_previous();
}

void FindBar::on_counted(WebKitFindController*, guint count, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    gtk_label_set_text(GTK_LABEL(bar->count_.get()), match_count_text(count).c_str());
}

// This signal carries no number, so zero is passed to get the wording for no matches rather than
// the empty text.
void FindBar::on_not_found(WebKitFindController*, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    gtk_label_set_text(GTK_LABEL(bar->count_.get()), match_count_text(0U).c_str());
}

}  // namespace brevix::shell::gtk
