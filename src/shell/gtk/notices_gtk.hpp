#pragma once
// Notices of a browsing window: short messages in bars above the page, each with its buttons
// and a close button. They never block the window the way a dialog would, and the page keeps
// the keyboard focus; Alt with a button's underlined letter presses the button.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

// A notice that may be gone by the time it is used: the user closed it, or its window.
class NoticeRef {
public:
    explicit NoticeRef(GtkWidget* notice);
    ~NoticeRef();
    NoticeRef(const NoticeRef&) = delete;
    NoticeRef& operator=(const NoticeRef&) = delete;

    // Replaces the notice's text and kind; nothing when the notice is gone.
    void change(GtkMessageType type, const std::string& text);
    // Takes the notice away; nothing when it is gone.
    void close();

private:
    GWeakRef notice_;
};

struct NoticeButton {
    std::string label;  // with "_" before the letter that Alt takes to it
    std::function<void(const std::shared_ptr<NoticeRef>& notice)> pressed;
};

class NoticeArea {
public:
    NoticeArea();
    NoticeArea(const NoticeArea&) = delete;
    NoticeArea& operator=(const NoticeArea&) = delete;

    // The column of notices, to be placed above the page; empty, it takes no room.
    [[nodiscard]] GtkWidget* widget() const { return column_.get(); }

    // Shows a notice below the ones already there; the oldest goes when there are more than
    // a few. The buttons stay until the notice is closed. `gone` runs once the notice goes,
    // however it goes: closed by the user or by the program, pushed out by newer ones, or with
    // its window.
    std::shared_ptr<NoticeRef> show(GtkMessageType type, const std::string& text,
                                    std::vector<NoticeButton> buttons,
                                    std::function<void()> gone = {});

private:
    GObjectRef<GtkWidget> column_;
};

// The notice area of the window that shows `view`, or nullptr when the window has none.
[[nodiscard]] NoticeArea* notice_area_of(WebKitWebView* view);
// Makes `area` the notice area of `view`'s window, until the view is gone or it is replaced.
void set_notice_area(WebKitWebView* view, NoticeArea* area);

}  // namespace brevix::shell::gtk
