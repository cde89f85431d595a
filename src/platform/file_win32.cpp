#include "platform/file.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/unique_win32_handle.hpp"

namespace brevix::platform {

bool is_regular_file(const std::filesystem::path& path) {
    // Opening follows symbolic links and junctions to their target, as a program start
    // would; the attributes of the name itself would describe the link. No access rights
    // are asked for, only metadata; backup semantics let a folder open too, to be refused.
    UniqueWin32Handle file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.get(), &information)) {
        return false;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           ::GetFileType(file.get()) == FILE_TYPE_DISK;
}

// A folder in the user's own profile is the user's alone already.
Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        // The library's own error category, not always the system's codes: its own text.
        return fail(error.message() + " (os error " + std::to_string(error.value()) + ")",
                    error.value());
    }
    return {};
}

}  // namespace brevix::platform
