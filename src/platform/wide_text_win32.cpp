/*
 * Converts text between UTF-8 and UTF-16, going through the Windows API in one direction and by
 * hand in the other. The two functions share no state and differ on damaged input: to_wide
 * replaces it, while from_wide encodes a lone surrogate as it stands.
 */
#include "platform/wide_text.hpp"

#include <windows.h>

namespace brevix::platform {

std::wstring to_wide(std::string_view utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered without
    // calling it.
    if (utf8.empty()) {
        return {};
    }
    // Without MB_ERR_INVALID_CHARS the system puts U+FFFD in place of ill-formed input.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              length);
    }
    return wide;
}

std::string from_wide(std::wstring_view utf16) {
    // By hand: WideCharToMultiByte would replace a lone surrogate.
    std::string utf8;
    // Three bytes per unit is the upper bound: a surrogate pair yields four bytes from two units.
    utf8.reserve(utf16.size() * 3);
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        char32_t code = static_cast<char16_t>(utf16[index]);
        if (code >= 0xD800 && code <= 0xDBFF && index + 1 < utf16.size()) {
            const char32_t low = static_cast<char16_t>(utf16[index + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, written as F0 9F 98 80.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++index;
            }
        }
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else if (code < 0x800) {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // An unpaired surrogate still in `code` lands here: D800 becomes ED A0 80.
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

}  // namespace brevix::platform
