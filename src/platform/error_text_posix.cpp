/*
 * Looks up strerror_r's text for a code and adds the number; the overload with inserts and
 * last_os_error_text both go through the one-argument os_error_text.
 */
#include "platform/error_text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace brevix::platform {

std::string os_error_text(int code) {
    std::array<char, 256> buffer{};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r(code, buffer.data(), buffer.size());
    std::string_view message(text != nullptr ? text : "");
    const auto last_visible = message.find_last_not_of(" \t\r\n");
    // All blanks give npos and so an empty message; "abc \n" has its last visible character at 2
    // and keeps 3.
    message = message.substr(0, last_visible == std::string_view::npos ? 0 : last_visible + 1);

    std::string result(message);
    result += " (os error ";
    result += std::to_string(code);
    result += ')';
    return result;
}

std::string os_error_text(int code, std::span<const std::string> /*inserts*/) {
    return os_error_text(code);
}

std::string last_os_error_text() {
    return os_error_text(last_os_error());
}

int last_os_error() {
    return errno;
}

}  // namespace brevix::platform
