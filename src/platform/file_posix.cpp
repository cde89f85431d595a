/*
 * Checks and creates paths through POSIX calls, handing failures back as the system's error number
 * and text.
 */
#include "platform/file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/error_text.hpp"

namespace brevix::platform {

bool is_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::error_code parents_error;
    std::filesystem::create_directories(folder.parent_path(), parents_error);
    if (parents_error) {
        return fail(os_error_text(parents_error.value()), parents_error.value());
    }
    // Made apart from its parents, which get the default mode, so that 0700 applies from the
    // moment the folder exists.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Saved first, since the stat below may overwrite errno.
        const int error = errno;
        struct stat status {};
        if (error != EEXIST || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            // A plain file in the way gives EEXIST, reported as ENOTDIR.
            const int reported = error == EEXIST ? ENOTDIR : error;
            return fail(os_error_text(reported), reported);
        }
    }
    return {};
}

}  // namespace brevix::platform
