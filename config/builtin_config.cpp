#include "builtin_config.hpp"

#include <string>
#include <string_view>

#include "shell/page_text.hpp"
#include "product/user_texts.hpp"

namespace brevix {
namespace {

constexpr std::string_view product_name = "Brevix";
constexpr std::string_view product_version = "1.0.0";
// Also names the web views' data folder, so changing it loses the users' stored data.
constexpr std::string_view application_identifier = "com.halvern.brevix";
constexpr std::string_view package_name = "brevix-desktop";
constexpr std::string_view package_description =
    "Brevix — 你的個人知識管理工具（負責啟動後端並開啟視窗的桌面外殼）";

// The first thing the user sees, before any backend exists: small, centred, frameless and
// above other windows, so it reads as a splash rather than as an application window.
shell::WindowConfig splash_window(const shell::AssetTable& assets) {
    shell::WindowConfig splash;
    splash.label = "splash";
    splash.content = shell::AppPage{"loading.html"};
    splash.title = std::string(product_name);
    // A screen reader reads the page's hint as the window's description, taken from the
    // embedded page itself so that the two cannot differ.
    if (const auto page = assets.get("/loading.html")) {
        splash.description = shell::element_text_by_class(*page, "hint").value_or("");
    }
    splash.inner_size = {420, 280};
    splash.center = true;
    splash.resizable = false;
    splash.decorations = false;
    splash.always_on_top = true;
    splash.create_at_start = true;
    splash.visible = true;
    splash.focus = true;
    // A window with nothing to browse: its key is the one that sends it away.
    splash.keys = shell::WindowKeys::dismiss;
    // The loading page is static apart from its spinner: drawn in software it paints in a
    // third of the time and idles at a third of the CPU, and the spinner keeps its 60 frames
    // a second. The main window keeps the default, as the backend's interface may use the GPU.
    splash.hardware_acceleration = false;
    return splash;
}

}  // namespace

Result<shell::BuiltinContext> make_builtin_context() {
    auto version = shell::parse_version(product_version);
    if (!version) {
        return fail("the built-in version is invalid: " + version.error().message);
    }

    shell::BuiltinContext context;
    context.config.identity = {
        .product_name = std::string(product_name),
        .version = std::move(*version),
        .identifier = std::string(application_identifier),
        .package_name = package_name,
        .description = package_description,
        .authors = {},
    };
    context.assets = shell::embedded_assets();
    context.config.windows = {splash_window(context.assets)};
    context.config.default_window_icon = default_window_icon();
    context.config.texts.page_dialogs = {
        .title = std::string(product_name),
        .ok = std::string(texts::dialog_ok),
        .cancel = std::string(texts::dialog_cancel),
        .leave_question = std::string(texts::leave_page_question),
        .leave = std::string(texts::leave_page),
        .stay = std::string(texts::stay_on_page),
    };
    context.config.texts.permissions = {
        .wants = std::string(texts::permission_wants),
        .end = std::string(texts::permission_end),
        .notifications = std::string(texts::permission_notifications),
        .clipboard_read = std::string(texts::permission_clipboard_read),
        .microphone = std::string(texts::permission_microphone),
        .camera = std::string(texts::permission_camera),
        .microphone_and_camera = std::string(texts::permission_microphone_and_camera),
        .screen = std::string(texts::permission_screen),
        .geolocation = std::string(texts::permission_geolocation),
        .device_info = std::string(texts::permission_device_info),
        .allow = std::string(texts::permission_allow),
        .block = std::string(texts::permission_block),
    };
    context.config.texts.browsing = {
        .find_placeholder = std::string(texts::find_placeholder),
        .find_previous = std::string(texts::find_previous),
        .find_next = std::string(texts::find_next),
        .find_none = std::string(texts::find_none),
        .find_count_prefix = std::string(texts::find_count_prefix),
        .find_count_suffix = std::string(texts::find_count_suffix),
        .download_finished_prefix = std::string(texts::download_finished_prefix),
        .download_failed_prefix = std::string(texts::download_failed_prefix),
        .download_open = std::string(texts::download_open),
        .download_show_in_folder = std::string(texts::download_show_in_folder),
        .download_open_failed_prefix = std::string(texts::download_open_failed_prefix),
        .download_folder_failed_prefix = std::string(texts::download_folder_failed_prefix),
        .download_location_prefix = std::string(texts::download_location_prefix),
        .automatic_downloads_question = std::string(texts::automatic_downloads_question),
        .automatic_downloads_allow = std::string(texts::automatic_downloads_allow),
        .automatic_downloads_refuse = std::string(texts::automatic_downloads_refuse),
        .link_open_failed_prefix = std::string(texts::link_open_failed_prefix),
    };
    context.config.texts.load_failure = {
        .language = "zh-Hant",
        .title = std::string(product_name),
        .heading = std::string(texts::load_failed_heading),
        .explanation = std::string(texts::load_failed_explanation),
        .reload = std::string(texts::load_failed_reload),
    };
    context.config.texts.shell_name = std::string(texts::shell_name);
    context.config.texts.startup_failed = std::string(texts::shell_start_failed_suffix);
    context.config.texts.missing_web_runtime = std::string(texts::missing_web_runtime);
    context.config.texts.web_runtime_failed = std::string(texts::web_runtime_failed);
    return context;
}

}  // namespace brevix
