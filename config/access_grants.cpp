#include <array>
#include <string_view>

#include "builtin_config.hpp"

namespace brevix {
namespace {

// The default permission set of each built-in module of the shell: mostly queries, events,
// path operations and the objects of menus, images and tray icons. Nothing that changes a
// window, reaches the file system or starts a program is among them.
constexpr auto allowed_operations = std::to_array<std::string_view>({
    // windows
    "window:allow-list",
    "window:allow-label",
    "window:allow-title",
    "window:allow-theme",
    "window:allow-scale-factor",
    "window:allow-inner-position",
    "window:allow-outer-position",
    "window:allow-inner-size",
    "window:allow-outer-size",
    "window:allow-is-fullscreen",
    "window:allow-is-maximized",
    "window:allow-is-minimized",
    "window:allow-is-focused",
    "window:allow-is-decorated",
    "window:allow-is-resizable",
    "window:allow-is-visible",
    "window:allow-is-closable",
    "window:allow-current-monitor",
    "window:allow-primary-monitor",
    "window:allow-available-monitors",
    // web views
    "webview:allow-list",
    "webview:allow-label",
    "webview:allow-position",
    "webview:allow-size",
    // events
    "event:allow-listen",
    "event:allow-unlisten",
    "event:allow-emit",
    "event:allow-emit-to",
    // paths
    "path:allow-resolve-directory",
    "path:allow-resolve",
    "path:allow-normalize",
    "path:allow-join",
    "path:allow-dirname",
    "path:allow-basename",
    "path:allow-extname",
    "path:allow-is-absolute",
    // application metadata
    "app:allow-name",
    "app:allow-version",
    "app:allow-shell-version",
    // images
    "image:allow-new",
    "image:allow-from-bytes",
    "image:allow-rgba",
    "image:allow-size",
    // resources
    "resources:allow-close",
    // menus
    "menu:allow-new",
    "menu:allow-append",
    "menu:allow-prepend",
    "menu:allow-insert",
    "menu:allow-remove",
    "menu:allow-items",
    "menu:allow-get",
    "menu:allow-popup",
    "menu:allow-text",
    "menu:allow-set-text",
    "menu:allow-is-enabled",
    "menu:allow-set-enabled",
    "menu:allow-is-checked",
    "menu:allow-set-checked",
    "menu:allow-set-accelerator",
    // tray icons
    "tray:allow-new",
    "tray:allow-get-by-id",
    "tray:allow-remove-by-id",
    "tray:allow-set-icon",
    "tray:allow-set-menu",
    "tray:allow-set-tooltip",
    "tray:allow-set-visible",
});

// Only the program's own windows, and only while they show the program's own pages: the
// backend's interface is remote content and gets nothing.
shell::Permission own_pages_only() {
    return {
        .window_patterns = {"main", "splash"},
        .webview_patterns = {},
        .local_origin_only = true,
        .remote_origins = {},
    };
}

}  // namespace

shell::GrantTable access_grants() {
    shell::GrantTable grants;
    for (const auto operation : allowed_operations) {
        grants.operations.emplace(operation, own_pages_only());
    }
    return grants;
}

}  // namespace brevix
