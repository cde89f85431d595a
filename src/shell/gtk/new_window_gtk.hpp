#pragma once
// Requests of a page for a new window (target="_blank", window.open()) on GTK, in a window
// that has no origin of its own to open pop-outs for: web and mail addresses go to the
// desktop's default program for them, the rest is refused; the web view that asked stays as
// it is.

#include <webkit2/webkit2.h>

namespace brevix::shell::gtk {

void open_new_window_requests_outside(WebKitWebView* view);

// Hands `address` to the desktop's default program for it; a failure is written to standard
// error and shown in the notices of `view`'s window, when it still has them.
void open_in_default_program(WebKitWebView* view, const char* address);

}  // namespace brevix::shell::gtk
