#include "windows/main_window.hpp"

#include "text/decimal.hpp"
#include "supervisor/stop.hpp"
#include "windows/failure_display.hpp"
#include "windows/user_texts.hpp"

namespace brevix {

std::string main_window_url(std::uint16_t port) {
    return "http://127.0.0.1:" + decimal(port) + "/";
}

shell::WindowConfig main_window_config(std::uint16_t port) {
    shell::WindowConfig config;
    config.label = std::string(main_window_label);
    config.content = shell::ExternalUrl{main_window_url(port)};
    config.title = "Brevix";
    config.inner_size = shell::LogicalSize{1360, 880};
    config.min_inner_size = shell::LogicalSize{960, 640};
    config.center = true;
    // Closing the window ends the backend: the work typed into its page would be lost unasked.
    config.asks_page_before_closing = true;
    // Without an address bar, another site shown here would pass for the user's own.
    config.keeps_to_its_origin = true;
    // The backend's interface is read like any web page: its user zooms it by keys and by
    // Ctrl+wheel, as the web view allows by default on Windows.
    config.zoom_hotkeys_enabled = true;
    // The backend's interface may use notifications, the clipboard, microphone and camera and
    // location as a web page does: its user is asked, and the answer kept.
    config.asks_for_permissions = true;
    return config;
}

void open_main_window(const shell::App& app, std::uint16_t port) {
    if (!app.create_webview_window(main_window_config(port))) {
        stop_backend(app);
        report_startup_failure(app, texts::main_window_failed);
        return;
    }
    // Only now: the application must always keep at least one window, or the event loop
    // would end between the splash's close and the main window's appearance.
    if (const auto splash = app.get_webview_window(splash_label)) {
        (void)splash->close();
    }
}

}  // namespace brevix
