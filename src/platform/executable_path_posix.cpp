#include "platform/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error_text.hpp"

namespace brevix::platform {

Result<std::filesystem::path> current_executable_path() {
    // readlink does not say whether the target was cut short, so grow until it fits with
    // room to spare.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0) {
            const int error = errno;
            return fail("reading /proc/self/exe failed: " + os_error_text(error), error);
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(std::move(target));
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace brevix::platform
