#pragma once
// What a page asks to use (notifications, the clipboard, microphone and camera, location, the
// names of its devices), on GTK: asked of the user in a notice above the page, for the
// window's own origin alone, and the answer kept in the web views' data folder so that the
// page is asked once.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/config.hpp"
#include "shell/permission_decisions.hpp"

namespace brevix::shell::gtk {

// The decisions of one web context, read from their file at start and written back at each
// answer. A file that cannot be read or is damaged counts as no decisions.
class PermissionKeeper {
public:
    PermissionKeeper(WebKitWebContext* context, std::filesystem::path file);
    ~PermissionKeeper();
    PermissionKeeper(const PermissionKeeper&) = delete;
    PermissionKeeper& operator=(const PermissionKeeper&) = delete;

    [[nodiscard]] const PermissionDecisions& decisions() const { return decisions_; }
    // Keeps `decision` and writes the file; a file that cannot be written costs the decision
    // its next start, with a line on standard error.
    void record(const std::string& key, PermissionKind kind, PermissionDecision decision);
    // Hands the kept notification decisions for `origin` to the engine, so that the page
    // reads them (Notification.permission) without asking, in the web processes to come.
    void hand_over_notification_decisions(const std::string& origin);

private:
    static void on_initialize_notifications(WebKitWebContext* context, gpointer self);
    void initialize_notifications() const;

    WebKitWebContext* context_;
    std::filesystem::path file_;
    PermissionDecisions decisions_;
    std::vector<std::string> origins_;  // of the windows that ask, each with its port
};

// "http://127.0.0.1:4000" for any address of that origin; empty for an opaque one.
[[nodiscard]] std::string origin_of_address(std::string_view address);

// Makes `view` ask its user for what its page wants, when the page is of `window_origin`
// ("http://127.0.0.1:4000"); anything else, or asked from another origin, is refused unasked.
// A notification shown by the page brings the window forward through `present` when clicked.
void ask_for_permissions(WebKitWebView* view, const std::string& window_origin,
                         std::shared_ptr<PermissionKeeper> keeper, const PermissionTexts& texts,
                         std::function<void()> present);

}  // namespace brevix::shell::gtk
