#pragma once
// What assistive technology (a screen reader, through ATK and AT-SPI) learns of a window
// beyond what GTK tells it by itself.

#include <gtk/gtk.h>

#include <string>

namespace brevix::shell::gtk {

// Names the application in the accessibility tree as its users know it, by its application
// name (g_set_application_name, which must be `name` already). GTK names it after the program
// name, which here is the identifier that the desktop entry matches.
void name_application_for_assistive_technology(const std::string& name);

// The window's description (nothing when empty), and its web view named after the window.
void describe_for_assistive_technology(GtkWidget* toplevel, GtkWidget* web_view,
                                       const std::string& title, const std::string& description);

// Has `text` spoken now, at once rather than after what is being read: a change of the page
// alone is not spoken. The text becomes the window's description as well, for a reader that
// reads the window again.
void announce_to_assistive_technology(GtkWidget* toplevel, const std::string& text);

}  // namespace brevix::shell::gtk
