#include "shell/gtk/accessibility_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// ATK's levels of urgency for a live announcement; "assertive" interrupts the speech.
constexpr int live_assertive = 2;

// Where the web view's accessible keeps its widget: WebKit's accessible is no GtkAccessible.
constexpr const char* widget_key = "brevix-widget";

bool has_signal(AtkObject* accessible, const char* name) {
    return g_signal_lookup(name, G_OBJECT_TYPE(accessible)) != 0;
}

const char* application_name(AtkObject*) {
    return g_get_application_name();
}

AtkStateSet* (*web_view_states_of_its_own)(AtkObject*) = nullptr;

// The web view's accessible reports no state at all, which a screen reader reads as a
// disabled ("grayed") control; it gets those that its widget has.
AtkStateSet* web_view_states(AtkObject* accessible) {
    AtkStateSet* states = web_view_states_of_its_own != nullptr
                              ? web_view_states_of_its_own(accessible)
                              : atk_state_set_new();
    auto* widget = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(accessible), widget_key));
    if (widget == nullptr || states == nullptr) {
        return states;
    }
    if (gtk_widget_is_sensitive(widget)) {
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
        atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    }
    if (gtk_widget_get_visible(widget)) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    }
    if (gtk_widget_get_mapped(widget)) {
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (gtk_widget_get_can_focus(widget)) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    }
    if (gtk_widget_has_focus(widget)) {
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    return states;
}

void report_showing(GtkWidget* widget, gpointer showing) {
    atk_object_notify_state_change(gtk_widget_get_accessible(widget), ATK_STATE_SHOWING,
                                   GPOINTER_TO_INT(showing) != 0);
}

}  // namespace

void name_application_for_assistive_technology(const std::string& name) {
    AtkObject* root = atk_get_root();
    if (root == nullptr || name.empty()) {
        return;
    }
    // GTK's application accessible answers with the program name whatever it is told, and
    // the program name must stay the identifier: it is the windows' class as well. It is
    // made to answer with the application name, which is `name`.
    if (g_strcmp0(g_get_application_name(), name.c_str()) == 0) {
        ATK_OBJECT_GET_CLASS(root)->get_name = application_name;
    }
}

void describe_for_assistive_technology(GtkWidget* toplevel, GtkWidget* web_view,
                                       const std::string& title, const std::string& description) {
    if (!description.empty()) {
        atk_object_set_description(gtk_widget_get_accessible(toplevel), description.c_str());
    }
    AtkObject* view = gtk_widget_get_accessible(web_view);
    if (!title.empty()) {
        atk_object_set_name(view, title.c_str());
    }
    // Every web view's accessible is of one class: its states are looked up once for all.
    AtkObjectClass* view_class = ATK_OBJECT_GET_CLASS(view);
    if (view_class->ref_state_set != web_view_states) {
        web_view_states_of_its_own = view_class->ref_state_set;
        view_class->ref_state_set = web_view_states;
    }
    g_object_set_data(G_OBJECT(view), widget_key, web_view);
    g_signal_connect(web_view, "map", G_CALLBACK(report_showing), GINT_TO_POINTER(1));
    g_signal_connect(web_view, "unmap", G_CALLBACK(report_showing), GINT_TO_POINTER(0));
}

void announce_to_assistive_technology(GtkWidget* toplevel, const std::string& text) {
    AtkObject* accessible = gtk_widget_get_accessible(toplevel);
    atk_object_set_description(accessible, text.c_str());
    // Looked up by name: the signals came with ATK 2.46 (announcement) and 2.50
    // (notification, which carries the urgency).
    if (has_signal(accessible, "notification")) {
        g_signal_emit_by_name(accessible, "notification", text.c_str(), live_assertive);
    } else if (has_signal(accessible, "announcement")) {
        g_signal_emit_by_name(accessible, "announcement", text.c_str());
    }
}

}  // namespace brevix::shell::gtk
