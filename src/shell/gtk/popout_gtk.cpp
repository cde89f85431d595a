// The windows that a window's pages open for themselves, and the close of a window together
// with them.

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "platform/standard_streams.hpp"
#include "shell/gtk/monitor_fit_gtk.hpp"
#include "shell/gtk/new_window_gtk.hpp"
#include "shell/gtk/window_gtk.hpp"

namespace brevix::shell::gtk {

void GtkWebWindow::PopoutSink::window_destroyed(const std::string& label) {
    family_.popout_destroyed(label);
}

void GtkWebWindow::PopoutSink::callback_failed(std::string_view what) {
    family_.sink_.callback_failed(what);
}

namespace {

ScreenArea area_of(const GdkRectangle& rectangle) {
    return {double(rectangle.x), double(rectangle.y), double(rectangle.width),
            double(rectangle.height)};
}

}  // namespace

GtkWidget* GtkWebWindow::on_create(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = address != nullptr ? address : "";
    switch (decide_new_window(target, *window->home_address_)) {
        case NewWindowRequest::open_popout:
            return window->family_->open_popout(*window);
        case NewWindowRequest::open_outside:
            open_in_default_program(view, target.c_str());
            break;
        case NewWindowRequest::refuse:
            break;
    }
    return nullptr;  // no web view of ours: the engine opens no window
}

GtkWidget* GtkWebWindow::open_popout(GtkWebWindow& opener) {
    if (!popout_sink_) {
        popout_sink_ = std::make_unique<PopoutSink>(*this);
    }
    // This window's settings (keys, dialogs, downloads, the link rule, the leave question),
    // in a decorated window of a pop-out's own size and place.
    const WindowConfig config =
        popout_config(config_, config_.label + " pop-out " + std::to_string(++popouts_opened_));
    // Related to the opener's view, as the engine requires: the same web process, and the
    // page and its opener see each other.
    auto made = assemble(config, "", home_address_, webkit_web_view_get_context(opener.web_view()),
                         icon_.get(), *popout_sink_, opener.web_view(), dialog_texts_,
                         failure_texts_);
    if (!made) {
        // The page gets no window, as for a refused request; the rest goes on.
        platform::write_diagnostic("cannot open a pop-out of the window \"" + label_ +
                                   "\": " + made.error().message);
        return nullptr;
    }
    GtkWebWindow& popout = **made;
    popout.family_ = this;
    popout.default_title_ = config.title;

    // Where the opener is now: the pop-out opens beside it, on its monitor.
    GtkWidget* opener_toplevel = opener.toplevel_.get();
    if (GdkWindow* native = gtk_widget_get_window(opener_toplevel)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        popout.opener_frame_ = area_of(frame);
        popout.opener_frame_size_ = {
            double(std::max(0, frame.width - gtk_widget_get_allocated_width(opener_toplevel))),
            double(std::max(0, frame.height - gtk_widget_get_allocated_height(opener_toplevel)))};
        if (const auto work_area = window_monitor_work_area(native)) {
            popout.opener_work_area_ = area_of(*work_area);
        }
    }
    WebKitWebView* view = popout.web_view();
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), &popout);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), &popout);
    if (popout_made_) {
        popout_made_(view);
    }
    popouts_.push_back(std::move(*made));
    return GTK_WIDGET(view);
}

void GtkWebWindow::on_ready_to_show(WebKitWebView* view, gpointer self) {
    auto* popout = static_cast<GtkWebWindow*>(self);
    // The request's features; the engine gives 0 for a side it did not name, so a window
    // asked to open at the screen's very edge (left or top 0) opens beside its opener there.
    GdkRectangle asked{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &asked);
    PopoutFeatures features;
    if (asked.x != 0) {
        features.x = asked.x;
    }
    if (asked.y != 0) {
        features.y = asked.y;
    }
    if (asked.width > 0) {
        features.width = asked.width;
    }
    if (asked.height > 0) {
        features.height = asked.height;
    }
    if (popout->opener_work_area_.width > 0 && popout->opener_work_area_.height > 0) {
        const PopoutPlacement placement =
            place_popout(features, popout->opener_frame_, popout->opener_work_area_,
                         popout->opener_frame_size_);
        GtkWindow* window = GTK_WINDOW(popout->toplevel_.get());
        popout->geometry_.inner_size = {int(placement.inner.width), int(placement.inner.height)};
        apply_inner_size(window, popout->geometry_);
        if (places_windows_itself(gtk_widget_get_display(popout->toplevel_.get()))) {
            gtk_window_move(window, int(placement.x), int(placement.y));
        }
    }
    popout->show();
}

void GtkWebWindow::on_title_changed(GObject* view, GParamSpec*, gpointer self) {
    auto* popout = static_cast<GtkWebWindow*>(self);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    gtk_window_set_title(GTK_WINDOW(popout->toplevel_.get()),
                         title != nullptr && *title != '\0' ? title
                                                            : popout->default_title_.c_str());
}

void GtkWebWindow::popout_destroyed(const std::string& label) {
    const auto found = std::ranges::find_if(
        popouts_, [&](const std::unique_ptr<GtkWebWindow>& popout) { return popout->label_ == label; });
    if (found == popouts_.end()) {
        return;
    }
    const GtkWebWindow* gone = found->get();
    std::erase(popouts_agreed_, gone);
    const bool was_asked = popout_asked_ == gone;
    if (was_asked) {
        popout_asked_ = nullptr;
    }
    popouts_.erase(found);
    // A page that went while it was being asked has nothing left to lose.
    if (was_asked && close_check_ && ask_next_source_ == 0) {
        ask_next_source_ = g_idle_add(on_ask_next_page, this);
    }
}

bool GtkWebWindow::family_shows_leave_question() const {
    return page_dialogs_->leave_question_shown() ||
           std::ranges::any_of(popouts_, [](const std::unique_ptr<GtkWebWindow>& popout) {
               return popout->page_dialogs_->leave_question_shown();
           });
}

gboolean GtkWebWindow::on_ask_next_page(gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    window->ask_next_source_ = 0;  // removed by returning G_SOURCE_REMOVE
    // The user kept a page in the meantime: the close is over.
    if (window->close_check_) {
        window->ask_next_page_of_family();  // may delete `window`
    }
    return G_SOURCE_REMOVE;
}

void GtkWebWindow::ask_next_page_of_family() {
    for (const auto& popout : popouts_) {
        if (std::ranges::find(popouts_agreed_, popout.get()) != popouts_agreed_.end()) {
            continue;
        }
        GtkWebWindow* asked = popout.get();
        popout_asked_ = asked;
        asked->ask_page_for_family([this, asked](bool agreed) {
            if (popout_asked_ != asked) {
                return;  // a close that ended meanwhile
            }
            popout_asked_ = nullptr;
            if (!agreed) {
                keep_family_open();
                return;
            }
            popouts_agreed_.push_back(asked);
            // Asked again from the loop, not from inside the page's answer.
            if (ask_next_source_ == 0) {
                ask_next_source_ = g_idle_add(on_ask_next_page, this);
            }
        });
        return;
    }
    // Every pop-out agreed: this window's own page is the last. Its "close" destroys this
    // window, and the pop-outs before it. May delete `this`.
    webkit_web_view_try_close(web_view_.get());
}

void GtkWebWindow::keep_family_open() {
    // One page kept: every window stays as it is, and a later close asks them all again.
    close_check_.reset();
    popouts_agreed_.clear();
}

void GtkWebWindow::ask_page_for_family(std::function<void(bool agreed)> answered) {
    if (!asks_page_before_closing_) {
        answered(true);
        return;
    }
    family_answer_ = std::move(answered);
    if (close_check_) {
        return;  // its own close is asking the page already; that answer serves both
    }
    close_check_ = CloseCheck{std::chrono::steady_clock::now()};
    // "close" answers, through on_page_let_go; staying, through the page's dialogs.
    webkit_web_view_try_close(web_view_.get());
}

}  // namespace brevix::shell::gtk
