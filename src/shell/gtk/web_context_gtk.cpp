#include "shell/gtk/web_context_gtk.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "shell/gtk/asset_scheme_gtk.hpp"
#include "shell/gtk/downloads_gtk.hpp"
#include "shell/language_tags.hpp"

namespace brevix::shell::gtk {

namespace {

// The web views' data can hold the user's session cookies: nobody else needs to read them.
constexpr int private_folder_mode = 0700;

Result<void> create_private_folder(const std::filesystem::path& folder, std::string_view what) {
    if (g_mkdir_with_parents(folder.c_str(), private_folder_mode) != 0) {
        const int error = errno;
        return fail("cannot create the web " + std::string(what) + " folder " + folder.string() +
                        ": " + platform::os_error_text(error),
                    error);
    }
    return {};
}

std::string_view environment(const char* name) {
    const char* value = g_getenv(name);
    return value != nullptr ? value : "";
}

// The engine's own choice turns the C locale into the tag "C", which no server understands.
void ask_for_the_users_languages(WebKitWebContext* context) {
    const std::vector<std::string> tags = preferred_language_tags({
        .language = environment("LANGUAGE"),
        .lc_all = environment("LC_ALL"),
        .lc_messages = environment("LC_MESSAGES"),
        .lang = environment("LANG"),
    });
    std::vector<const char*> list;
    list.reserve(tags.size() + 1);
    for (const std::string& tag : tags) {
        list.push_back(tag.c_str());
    }
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

}  // namespace

Result<GObjectRef<WebKitWebContext>> create_web_context(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& cache_dir,
                                                        std::shared_ptr<const AssetTable> assets) {
    if (auto created = create_private_folder(data_dir, "data"); !created) {
        return std::unexpected(created.error());
    }
    if (auto created = create_private_folder(cache_dir, "cache"); !created) {
        return std::unexpected(created.error());
    }
    GObjectRef<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    // Without persistent storage WebKit keeps cookies in memory only, and a user would have
    // to sign in to the backend's interface again at every start.
    const std::string cookie_file = (data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager.get()), cookie_file.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    GObjectRef<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    register_asset_scheme(context.get(), std::move(assets));
    save_downloads_in_download_folder(context.get());
    ask_for_the_users_languages(context.get());
    return context;
}

}  // namespace brevix::shell::gtk
