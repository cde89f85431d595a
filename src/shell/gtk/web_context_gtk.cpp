#include "shell/gtk/web_context_gtk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"
#include "platform/unique_fd.hpp"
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

// The web engine keeps cookies and site data in the data folder from its own process, which
// tells nobody when the file system is full or refuses writes. A page's worth written and
// taken back again shows whether the folder takes writes; 0 or the error number.
int write_check(const std::filesystem::path& data_dir) {
    const std::filesystem::path probe = data_dir / ".brevix-write-check";
    const platform::UniqueFd file(
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
        return errno;
    }
    constexpr std::array<char, 4096> page{};
    const ssize_t written = ::write(file.get(), page.data(), page.size());
    const int error = written == static_cast<ssize_t>(page.size()) ? 0
                      : written < 0                                ? errno
                                                                   : ENOSPC;
    (void)::unlink(probe.c_str());
    return error;
}

// The errors that are the folder's: the process's own shortages (of descriptors, of memory)
// pass, and say nothing of where the engine keeps its data.
bool is_folder_error(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EACCES:
        case EPERM:
        case EIO:
            return true;
        default:
            return false;
    }
}

// Says on standard error that the data folder takes no writes; the window goes on, without
// what the engine could not keep.
void check_data_folder(const std::filesystem::path& data_dir) {
    if (const int error = write_check(data_dir); is_folder_error(error)) {
        platform::write_diagnostic("the web data folder " + data_dir.string() +
                                   " takes no writes: " + platform::os_error_text(error) +
                                   "; cookies and site data are not kept");
    }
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
    // to sign in to the page's site again at every start.
    const std::string cookie_file = (data_dir / "cookies.sqlite").string();
    WebKitCookieManager* const cookies =
        webkit_website_data_manager_get_cookie_manager(data_manager.get());
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // Once, at start: a check at each change of the cookies, on the window's thread, held up
    // the main page's first paint by a tenth of a second.
    check_data_folder(data_dir);

    GObjectRef<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.get()));
    register_asset_scheme(context.get(), std::move(assets));
    save_downloads_in_download_folder(context.get());
    ask_for_the_users_languages(context.get());
    return context;
}

}  // namespace brevix::shell::gtk
