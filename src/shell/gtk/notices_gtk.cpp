/*
 * Shows short messages as GTK info bars stacked in a vertical box, and hands out weak handles to
 * them. Each bar carries its own label pointer, button actions and end callback as object data, so
 * no separate list of notices is kept. A button press comes back as a "response" signal whose
 * number is the button's index in that stored data. Closing destroys the bar, and the end callback
 * runs once its last reference is gone.
 */
#include "shell/gtk/notices_gtk.hpp"

#include <utility>

namespace brevix::shell::gtk {

namespace {

constexpr const char* notice_area_key = "brevix-notice-area";
constexpr const char* notice_label_key = "brevix-notice-label";
constexpr const char* notice_buttons_key = "brevix-notice-buttons";
// Enough to see several downloads end together without the page disappearing under them.
constexpr unsigned most_notices_shown = 3;

struct Buttons {
    std::vector<NoticeButton> buttons;
    std::function<void()> gone;
};

// Runs as the notice is finalized, whichever way it went.
void delete_buttons(gpointer data) {
    auto* buttons = static_cast<Buttons*>(data);
    if (buttons->gone) {
        buttons->gone();
    }
    delete buttons;
}

void on_response(GtkInfoBar* bar, gint response, gpointer) {
    if (response == GTK_RESPONSE_CLOSE) {
        gtk_widget_destroy(GTK_WIDGET(bar));
        return;
    }
    auto* buttons = static_cast<Buttons*>(g_object_get_data(G_OBJECT(bar), notice_buttons_key));
    // GTK's own responses are negative, the rest are indexes: with two buttons, 0 and 1 pass and 2
    // is ignored.
    if (buttons == nullptr || response < 0 ||
        static_cast<std::size_t>(response) >= buttons->buttons.size()) {
        return;
    }
    // Copied: the action may close the notice, and its buttons with it.
    const auto pressed = buttons->buttons[static_cast<std::size_t>(response)].pressed;
    if (pressed) {
        // A press does not close the notice by itself; the action gets a handle and decides.
        pressed(std::make_shared<NoticeRef>(GTK_WIDGET(bar)));
    }
}

}  // namespace

// GObject records the address of `notice_`, so a NoticeRef must stay where it was built.
NoticeRef::NoticeRef(GtkWidget* notice) { g_weak_ref_init(&notice_, notice); }

NoticeRef::~NoticeRef() { g_weak_ref_clear(&notice_); }

void NoticeRef::change(GtkMessageType type, const std::string& text) {
    auto* notice = static_cast<GtkWidget*>(g_weak_ref_get(&notice_));
    if (notice == nullptr) {
        return;
    }
    const GObjectRef<GtkWidget> held(notice);  // g_weak_ref_get gave a strong reference
    gtk_info_bar_set_message_type(GTK_INFO_BAR(notice), type);
    if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(notice), notice_label_key))) {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    }
}

void NoticeRef::close() {
    if (auto* notice = static_cast<GtkWidget*>(g_weak_ref_get(&notice_))) {
        // Keeps the bar valid through the destroy; releasing it at the end of the scope may be
        // what finalizes it and runs `gone`.
        const GObjectRef<GtkWidget> held(notice);
        gtk_widget_destroy(notice);
    }
}

// Sinking the floating reference gives `column_` its own, independent of any container the box is
// put in.
NoticeArea::NoticeArea()
    : column_(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {
    gtk_widget_show(column_.get());
}

std::shared_ptr<NoticeRef> NoticeArea::show(GtkMessageType type, const std::string& text,
                                            std::vector<NoticeButton> buttons,
                                            std::function<void()> gone) {
    GList* shown = gtk_container_get_children(GTK_CONTAINER(column_.get()));
    // Checked before adding: with three shown, the first child, the oldest, goes and the new one
    // makes three again.
    if (g_list_length(shown) >= most_notices_shown) {
        gtk_widget_destroy(GTK_WIDGET(shown->data));
    }
    // Frees only the list; the bars belong to the box.
    g_list_free(shown);

    GtkWidget* bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
    gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
    g_object_set_data(G_OBJECT(bar), notice_label_key, label);
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        GtkWidget* button = gtk_info_bar_add_button(GTK_INFO_BAR(bar), buttons[index].label.c_str(),
                                                    static_cast<gint>(index));
        // The keyboard stays in the page; Alt and the underlined letter reach the button.
        gtk_widget_set_focus_on_click(button, FALSE);
    }
    // The labels were read above, so the buttons can be moved now; the bar owns the record from
    // here.
    g_object_set_data_full(G_OBJECT(bar), notice_buttons_key,
                           new Buttons{std::move(buttons), std::move(gone)}, delete_buttons);
    g_signal_connect(bar, "response", G_CALLBACK(on_response), nullptr);
    gtk_box_pack_start(GTK_BOX(column_.get()), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    // Dropping this handle leaves the notice on screen.
    return std::make_shared<NoticeRef>(bar);
}

NoticeArea* notice_area_of(WebKitWebView* view) {
    return static_cast<NoticeArea*>(g_object_get_data(G_OBJECT(view), notice_area_key));
}

void set_notice_area(WebKitWebView* view, NoticeArea* area) {
    // The view keeps a bare pointer and does not own the area; passing nullptr clears it.
    g_object_set_data(G_OBJECT(view), notice_area_key, area);
}

}  // namespace brevix::shell::gtk
