/*
 * Turns page names into addresses of the program's own scheme and request addresses back into
 * asset keys, and picks a content type by a key's ending. Outward, asset_key_for_page gives the
 * key, which is then escaped; inward, the address loses its scheme, authority, query and fragment,
 * and its decoded path goes through the same function, so that both directions agree on one key.
 * Nothing here looks a key up, so a returned key need not name a stored asset.
 */
#include "shell/asset_addresses.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "shell/asset_table.hpp"

namespace brevix::shell {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// can hold for bytes above 0x7F.
bool is_unreserved(unsigned char byte) {
    return std::isalnum(byte) != 0 || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::optional<int> hex_value(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return std::nullopt;
}

// Only the text is folded, so `suffix` must be lower case already, as must `right` in
// equals_ignoring_case below.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t index = 0; index < suffix.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(tail[index])) != suffix[index]) {
            return false;
        }
    }
    return true;
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
    return left.size() == right.size() && ends_with_ignoring_case(left, right);
}

}  // namespace

std::string app_page_uri(std::string_view page) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string uri = std::string(app_scheme) + "://" + std::string(app_authority);
    for (const char character : asset_key_for_page(page)) {
        const auto byte = static_cast<unsigned char>(character);
        if (is_unreserved(byte) || byte == '/') {
            uri += character;
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0x0F];
        }
    }
    return uri;
}

std::optional<std::string> asset_key_for_request_uri(std::string_view uri) {
    const std::string prefix = std::string(app_scheme) + "://";
    if (uri.size() < prefix.size() || !equals_ignoring_case(uri.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    uri.remove_prefix(prefix.size());
    const std::size_t path_start = uri.find('/');
    // Without a slash path_start is npos and this takes all that is left. A port is compared too,
    // so "localhost:80" is refused.
    const std::string_view authority = uri.substr(0, path_start);
    if (!equals_ignoring_case(authority, app_authority)) {
        return std::nullopt;
    }
    const std::string_view path = path_start == uri.npos ? "/" : uri.substr(path_start);
    // Cut before decoding, so that an escaped "?" stays in the key: "/a%3Fb?c" names "/a?b".
    return asset_key_for_request_path(path.substr(0, path.find_first_of("?#")));
}

std::optional<std::string> asset_key_for_request_path(std::string_view uri_path) {
    std::string decoded;
    for (std::size_t index = 0; index < uri_path.size(); ++index) {
        if (uri_path[index] != '%') {
            decoded += uri_path[index];
            continue;
        }
        if (index + 2 >= uri_path.size()) {
            return std::nullopt;
        }
        const auto high = hex_value(uri_path[index + 1]);
        const auto low = hex_value(uri_path[index + 2]);
        if (!high || !low) {
            return std::nullopt;
        }
        const char byte = static_cast<char>(*high * 16 + *low);
        if (byte == '\0' || byte == '/') {
            return std::nullopt;
        }
        decoded += byte;
        // With the loop's own step this passes both digits, so decoded text is never decoded
        // again: "%2541" gives "%41".
        index += 2;
    }
    return asset_key_for_page(decoded);
}

std::string content_type_for_asset(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // No ending here is the tail of another, so the order of the entries does not matter.
    for (const auto& [extension, type] : types) {
        if (ends_with_ignoring_case(key, extension)) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

}  // namespace brevix::shell
