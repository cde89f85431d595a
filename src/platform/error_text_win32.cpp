#include "platform/error_text.hpp"

#include <windows.h>

#include <string_view>

#include "platform/wide_text.hpp"

namespace brevix::platform {

std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    // Winsock's codes are in the system's message table too.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer != nullptr) {
        message = from_wide(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    const auto last_visible = message.find_last_not_of(" \t\r\n");
    message.resize(last_visible == std::string::npos ? 0 : last_visible + 1);
    if (message.empty()) {
        message = "Unknown error";
    }
    message += " (os error ";
    message += std::to_string(code);
    message += ')';
    return message;
}

std::string last_os_error_text() {
    return os_error_text(last_os_error());
}

int last_os_error() {
    return static_cast<int>(::GetLastError());
}

}  // namespace brevix::platform
