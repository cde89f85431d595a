#pragma once
// The dialogs that a page raises (alert, confirm, prompt, and the question before a page with
// unsaved work is left), shown as the program's own: titled with its name instead of the
// page's address, modal to the page's window, in the product's language.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/config.hpp"

namespace brevix::shell::gtk {

class PageDialogs {
public:
    // Takes over the dialogs of `view`, shown over `parent`. `user_stayed` runs when the user
    // answers the question before leaving with "stay".
    PageDialogs(WebKitWebView* view, GtkWindow* parent, PageDialogTexts texts,
                std::function<void()> user_stayed);
    // Closes the dialogs still open; the page gets the answer of a dismissed dialog.
    ~PageDialogs();
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    // Whether the question before leaving waits for the user now.
    [[nodiscard]] bool leave_question_shown() const;

    // What the user said before leaving holds for one navigation: the engine may ask the same
    // document again on its way (a failed load's page replacing it), which is not asked twice.
    // The navigation has ended, with a new document or without one: a later one asks again.
    void navigation_settled();
    // The next question before leaving the current document is answered "leave" without
    // asking, when the user already chose to leave it in this navigation.
    void leave_unasked_once_agreed();

private:
    struct OpenDialog;
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request,
                                     gpointer self);
    static void on_response(GtkDialog* dialog, gint response, gpointer data);
    static void on_dialog_destroyed(GtkWidget* dialog, gpointer data);
    void show(WebKitScriptDialog* request);

    WebKitWebView* view_;
    GtkWindow* parent_;
    PageDialogTexts texts_;
    std::function<void()> user_stayed_;
    std::vector<OpenDialog*> open_;
    bool user_chose_to_leave_ = false;  // in the navigation under way
    bool leave_unasked_ = false;
};

}  // namespace brevix::shell::gtk
