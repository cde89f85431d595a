#pragma once
// Requests of a page for a new window (target="_blank", window.open()) on GTK: web and mail
// addresses go to the desktop's default program for them, the rest is refused; the web view
// that asked stays as it is.

#include <webkit2/webkit2.h>

namespace brevix::shell::gtk {

void open_new_window_requests_outside(WebKitWebView* view);

}  // namespace brevix::shell::gtk
