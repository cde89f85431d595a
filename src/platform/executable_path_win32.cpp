#include "platform/executable_path.hpp"

#include <windows.h>

#include <string>

#include "platform/error_text.hpp"

namespace brevix::platform {

Result<std::filesystem::path> current_executable_path() {
    // The system cuts a name that does not fit short without saying so other than by filling
    // the buffer, so grow until it fits with room to spare.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            const int error = last_os_error();
            return fail("reading the executable's own path failed: " + os_error_text(error), error);
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(std::move(path));
        }
        if (path.size() >= 32768) {
            return fail("the executable's own path is longer than the system allows");
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brevix::platform
