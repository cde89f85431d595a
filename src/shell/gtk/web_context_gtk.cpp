#include "shell/gtk/web_context_gtk.hpp"

#include <cerrno>

#include "platform/error_text.hpp"
#include "shell/gtk/asset_scheme_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

// The web views' data can hold the user's session cookies: nobody else needs to read them.
constexpr int private_folder_mode = 0700;

}  // namespace

Result<GObjectRef<WebKitWebContext>> create_web_context(const std::filesystem::path& data_dir,
                                                        std::shared_ptr<const AssetTable> assets) {
    const std::string dir = data_dir.string();
    if (g_mkdir_with_parents(dir.c_str(), private_folder_mode) != 0) {
        const int error = errno;
        return fail(
            "cannot create the web data folder " + dir + ": " + platform::os_error_text(error),
            error);
    }
    GObjectRef<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr));
    // Without persistent storage WebKit keeps cookies in memory only, and a user would have
    // to sign in to the backend's interface again at every start.
    const std::string cookie_file = (data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager.get()), cookie_file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    GObjectRef<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    register_asset_scheme(context.get(), std::move(assets));
    return context;
}

}  // namespace brevix::shell::gtk
