#include "shell/gtk/page_dialogs_gtk.hpp"

#include <algorithm>
#include <utility>

namespace brevix::shell::gtk {

// One dialog on screen and the page's request it answers. Lives from its showing until the
// dialog widget is destroyed, whoever destroys it (the answer, the parent's end, the owner).
struct PageDialogs::OpenDialog {
    PageDialogs* owner = nullptr;
    WebKitScriptDialog* request = nullptr;  // our reference, released when answered
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;  // prompt() only
};

PageDialogs::PageDialogs(WebKitWebView* view, GtkWindow* parent, PageDialogTexts texts,
                         std::function<void()> user_stayed)
    : view_(view), parent_(parent), texts_(std::move(texts)), user_stayed_(std::move(user_stayed)) {
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
}

PageDialogs::~PageDialogs() {
    g_signal_handlers_disconnect_by_data(view_, this);
    while (!open_.empty()) {
        // Its destroy handler answers the page and takes it off the list.
        gtk_widget_destroy(open_.back()->dialog);
    }
}

bool PageDialogs::leave_question_shown() const {
    return std::ranges::any_of(open_, [](const OpenDialog* open) {
        return webkit_script_dialog_get_dialog_type(open->request) ==
               WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    });
}

void PageDialogs::navigation_settled() {
    user_chose_to_leave_ = false;
    leave_unasked_ = false;
}

void PageDialogs::leave_unasked_once_agreed() {
    leave_unasked_ = std::exchange(user_chose_to_leave_, false);
}

gboolean PageDialogs::on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer self) {
    auto* dialogs = static_cast<PageDialogs*>(self);
    if (webkit_script_dialog_get_dialog_type(request) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM &&
        std::exchange(dialogs->leave_unasked_, false)) {
        webkit_script_dialog_confirm_set_confirmed(request, TRUE);
        return TRUE;
    }
    dialogs->show(request);
    return TRUE;  // ours: the engine shows nothing
}

void PageDialogs::show(WebKitScriptDialog* request) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    // Before leaving, the page's own text is not shown (browsers dropped it: pages used it to
    // keep users from leaving); the question is the program's.
    const char* message =
        leaving ? texts_.leave_question.c_str() : webkit_script_dialog_get_message(request);
    const GtkMessageType icon = type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO
                                : leaving                          ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), icon,
        GTK_BUTTONS_NONE, "%s", message != nullptr ? message : "");
    gtk_window_set_title(GTK_WINDOW(dialog), texts_.title.c_str());

    auto* open = new OpenDialog{this, webkit_script_dialog_ref(request), dialog, nullptr};
    open_.push_back(open);
    if (leaving) {
        // Staying is the default: an Enter typed on the way must not lose the work.
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts_.leave.c_str(), GTK_RESPONSE_ACCEPT);
        GtkWidget* stay =
            gtk_dialog_add_button(GTK_DIALOG(dialog), texts_.stay.c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        gtk_widget_grab_focus(stay);
    } else {
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), texts_.cancel.c_str(), GTK_RESPONSE_CANCEL);
        }
        gtk_dialog_add_button(GTK_DIALOG(dialog), texts_.ok.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        open->entry = gtk_entry_new();
        const char* default_text = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(open->entry), default_text != nullptr ? default_text : "");
        gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
        gtk_container_add(
            GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
            open->entry);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), open);
    gtk_widget_show_all(dialog);
}

void PageDialogs::on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    WebKitScriptDialog* request = open->request;
    bool stayed = false;
    switch (webkit_script_dialog_get_dialog_type(request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(request, response == GTK_RESPONSE_OK);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(request, response == GTK_RESPONSE_ACCEPT);
            stayed = response != GTK_RESPONSE_ACCEPT;
            open->owner->user_chose_to_leave_ = !stayed;
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text set, prompt() gives the page null, as for Cancel.
            if (response == GTK_RESPONSE_OK) {
                webkit_script_dialog_prompt_set_text(request,
                                                     gtk_entry_get_text(GTK_ENTRY(open->entry)));
            }
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
    }
    std::function<void()> user_stayed = stayed ? open->owner->user_stayed_ : nullptr;
    // Answers the page and ends `open`.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (user_stayed) {
        user_stayed();
    }
}

void PageDialogs::on_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    std::erase(open->owner->open_, open);
    webkit_script_dialog_close(open->request);
    webkit_script_dialog_unref(open->request);
    delete open;
}

}  // namespace brevix::shell::gtk
