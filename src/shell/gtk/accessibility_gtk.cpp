#include "shell/gtk/accessibility_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// ATK's levels of urgency for a live announcement; "assertive" interrupts the speech.
constexpr int live_assertive = 2;

bool has_signal(AtkObject* accessible, const char* name) {
    return g_signal_lookup(name, G_OBJECT_TYPE(accessible)) != 0;
}

}  // namespace

void name_application_for_assistive_technology(const std::string& name) {
    if (AtkObject* root = atk_get_root(); root != nullptr && !name.empty()) {
        atk_object_set_name(root, name.c_str());
    }
}

void describe_for_assistive_technology(GtkWidget* toplevel, GtkWidget* web_view,
                                       const std::string& title, const std::string& description) {
    if (!description.empty()) {
        atk_object_set_description(gtk_widget_get_accessible(toplevel), description.c_str());
    }
    if (!title.empty()) {
        atk_object_set_name(gtk_widget_get_accessible(web_view), title.c_str());
    }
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
