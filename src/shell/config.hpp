#pragma once
// What the window shell is given at start: the product's identity, the windows to create,
// the default window icon and the shell's own words. The values
// of this product live in config/; this header only says what the shell understands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/semver.hpp"

namespace brevix::shell {

struct Identity {
    std::string product_name;
    Version version;
    std::string identifier;         // reverse-domain, names the web views' data folder
    std::string_view package_name;  // read-only program data
    std::string_view description;   // read-only program data
    std::string authors;
};

// Sizes are logical (device-independent) pixels.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A page of the program itself, served from the asset table ("loading.html").
struct AppPage {
    std::string path;
    friend bool operator==(const AppPage&, const AppPage&) = default;
};
// Any other address, loaded as it stands ("http://127.0.0.1:8080/").
struct ExternalUrl {
    std::string url;
    friend bool operator==(const ExternalUrl&, const ExternalUrl&) = default;
};
using WindowContent = std::variant<AppPage, ExternalUrl>;

enum class Theme { light, dark };

// What the keyboard does in a window beyond what its page does with it.
enum class WindowKeys {
    // A browser's keys: reload, back and forward, find, print, zoom (with
    // zoom_hotkeys_enabled); Ctrl+W and Ctrl+Q close the window as the user's close does.
    browser,
    // Escape closes the window as the user's close does; nothing else.
    dismiss,
};

// A window with one web view. Defaults are those of a definition that says nothing.
struct WindowConfig {
    std::string label = "main";
    WindowContent content = AppPage{"index.html"};
    std::string title;
    // What assistive technology reads as the window's description; empty: none.
    std::string description;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    std::optional<LogicalSize> max_inner_size;
    std::optional<double> x;  // no position: the system's placement, or centred
    std::optional<double> y;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool create_at_start = true;  // only for windows declared in the configuration
    bool visible = true;
    bool focus = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool shadow = true;
    bool skip_taskbar = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool content_protected = false;
    std::optional<Theme> theme;  // none: follow the system
    bool file_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    WindowKeys keys = WindowKeys::browser;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool javascript_enabled = true;
    // false: the web view draws in software, never through the GPU. A page with nothing to
    // gain from compositing (static content, one small animation) then paints several times
    // sooner and costs a fraction of the memory and idle CPU. true: the web view's default.
    bool hardware_acceleration = true;
    std::optional<bool> devtools;  // none: the shell's default
    // The user's close first lets the page run its beforeunload handling, as a browser tab
    // does: a page with unsaved work asks whether to leave, and staying keeps the window.
    bool asks_page_before_closing = false;
    // What the page may ask to use (notifications, the clipboard, microphone and camera,
    // location) is asked of the user in the window, for pages of the window's own origin, and
    // the answer kept. false: every such request is refused unasked.
    bool asks_for_permissions = false;
    // The window shows no address: its main frame keeps to the origin of the address it was
    // opened on. A navigation elsewhere (a link, a script, a redirect) leaves the window as
    // it was; web and mail addresses go to the user's default program for them instead. A new
    // window that its pages ask for with a blank page or an address of that origin opens as a
    // pop-out: a window of the shell's own with this window's settings, which closes with it.
    bool keeps_to_its_origin = false;

    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> pixels;  // rows from the top, 4 bytes a pixel: R, G, B, A
};

// The shell's own dialogs for what pages raise (alert, confirm, prompt, and the question
// before leaving a page with unsaved work): titled with the product's name rather than the
// page's address, and in the product's language.
struct PageDialogTexts {
    std::string title = "Page";
    std::string ok = "OK";
    std::string cancel = "Cancel";
    std::string leave_question = "Leave this page? Changes you made may not be saved.";
    std::string leave = "Leave";
    std::string stay = "Stay";
};

// The question a window asks when its page wants to use something: the origin, `wants`, what
// it wants, `end` ("http://127.0.0.1:4000 wants to show notifications."); and its buttons.
struct PermissionTexts {
    std::string wants = " wants to ";
    std::string end = ".";
    std::string notifications = "show notifications";
    std::string clipboard_read = "read the clipboard";
    std::string microphone = "use your microphone";
    std::string camera = "use your camera";
    std::string microphone_and_camera = "use your microphone and camera";
    std::string screen = "share your screen";
    std::string geolocation = "know your location";
    std::string device_info = "know the names of your microphones and cameras";
    std::string allow = "_Allow";  // "_" before the letter that Alt takes to the button
    std::string block = "_Block";
};

// The page a window that keeps to its origin shows when its own page cannot be loaded (the
// server ended, refused or reset the connection) or its process keeps ending: what happened,
// a reload button, and the address and the engine's reason in small print.
struct LoadFailureTexts {
    std::string language = "en";  // the page's language tag
    std::string title = "Page";
    std::string heading = "The page is not answering";
    std::string explanation = "The page could not be loaded. Try again in a moment.";
    std::string reload = "Reload";
};

// The main window's own words beside its page: the find bar, the notices of downloads and
// of links that no program opens, and the question before a page's automatic downloads.
struct BrowsingTexts {
    std::string find_placeholder = "Find in page";
    std::string find_previous = "Previous";
    std::string find_next = "Next";
    std::string find_none = "No matches";
    std::string find_count_prefix = "";  // prefix, count, suffix: "3 matches"
    std::string find_count_suffix = " matches";
    std::string download_finished_prefix = "Downloaded: ";
    std::string download_failed_prefix = "Download failed: ";
    std::string download_open = "_Open";
    std::string download_show_in_folder = "Show in _Folder";
    std::string download_open_failed_prefix = "No program opens ";
    std::string download_folder_failed_prefix = "No program shows the folder of ";
    std::string download_location_prefix = ". It is in: ";
    std::string automatic_downloads_question = "This page wants to download several files.";
    std::string automatic_downloads_allow = "_Allow";
    std::string automatic_downloads_refuse = "_Block";
    std::string link_open_failed_prefix = "No program opens this link: ";
};

// Every word the shell shows or writes of its own, beside the pages: the product gives its
// own in its language; these defaults are plain English.
struct ShellTexts {
    PageDialogTexts page_dialogs;
    PermissionTexts permissions;
    LoadFailureTexts load_failure;
    BrowsingTexts browsing;
    // Names the shell in its own lines: "<shell_name> <startup_failed>: <cause>" when it
    // cannot be built, "<shell_name>: the connection to the display was lost".
    std::string shell_name = "shell";
    std::string startup_failed = "failed to start";
    // Shown to the user, each followed by " (" + the cause + ")", when the system has no
    // usable web view runtime, and when the runtime fails so that the program must end.
    // Windows only: there the runtime is installed apart from the program.
    std::string missing_web_runtime =
        "This program needs the Microsoft Edge WebView2 Runtime to show its windows, but no "
        "usable version was found on this computer. Download and install the Evergreen "
        "WebView2 Runtime from https://developer.microsoft.com/microsoft-edge/webview2/, then "
        "start the program again.";
    std::string web_runtime_failed =
        "The program's web view component failed, and the program must end. Start it again; "
        "if this keeps happening, reinstall the Microsoft Edge WebView2 Runtime.";
};

struct BuiltinConfig {
    Identity identity;
    std::vector<WindowConfig> windows;  // created at start in this order when marked so
    RgbaImage default_window_icon;
    ShellTexts texts;
};

// The configuration together with the program's own pages.
struct BuiltinContext {
    BuiltinConfig config;
    AssetTable assets;
};

}  // namespace brevix::shell
