/*
 * Asks stat, which follows symbolic links, so a link is judged by its target.
 */
#include "platform/file.hpp"

#include <sys/stat.h>

namespace brevix::platform {

bool is_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace brevix::platform
