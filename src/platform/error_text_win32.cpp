/*
 * Fetches the system's message for a code as UTF-16, converts it, optionally fills its numbered
 * inserts, and lets with_code trim it and add the number.
 */
#include "platform/error_text.hpp"

#include <windows.h>

#include <string_view>

#include "platform/wide_text.hpp"

namespace brevix::platform {

namespace {

// The system's message for `code`, its inserts left as they are.
std::string system_message(int code) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a pointer here, hence the cast of its
    // address; the memory must go back through LocalFree.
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
    return message;
}

std::string with_code(std::string message, int code) {
    const auto last_visible = message.find_last_not_of(" \t\r\n");
    message.resize(last_visible == std::string::npos ? 0 : last_visible + 1);
    // A code without a message, or one of blanks alone, still gives a readable text: "Unknown
    // error (os error N)".
    if (message.empty()) {
        message = "Unknown error";
    }
    message += " (os error ";
    message += std::to_string(code);
    message += ')';
    return message;
}

}  // namespace

std::string os_error_text(int code) {
    return with_code(system_message(code), code);
}

std::string os_error_text(int code, std::span<const std::string> inserts) {
    // Inserts go in before with_code trims, so blanks that an insert leaves at the end are removed
    // too.
    return with_code(fill_message_inserts(system_message(code), inserts), code);
}

std::string last_os_error_text() {
    return os_error_text(last_os_error());
}

int last_os_error() {
    return static_cast<int>(::GetLastError());
}

}  // namespace brevix::platform
