#include "product/main_window/main_window.hpp"

#include "text/decimal.hpp"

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

}  // namespace brevix
