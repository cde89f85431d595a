#include "standin/uri_text.hpp"

#include <cctype>
#include <charconv>
#include <cwctype>

namespace brevix::standin {

namespace {

// The cast matters: tolower is undefined for negative values, which bytes of 0x80 and above have
// where char is signed.
char lower(char character) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
    // The loop indexes both texts by the length of left, so unequal lengths must be ruled out
    // first.
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (lower(left[index]) != lower(right[index])) {
            return false;
        }
    }
    return true;
}

std::optional<int> hex_digit(char digit) {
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

// Text that is all whitespace comes out empty, which parse_header_lines relies on to reject blank
// names.
std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && std::iswspace(text.front()) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::iswspace(text.back()) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string scheme_of(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return "";
    }
    std::string scheme;
    for (const char character : uri.substr(0, colon)) {
        // A character that no scheme may hold means the colon belongs to something else: "/a:b"
        // has no scheme. redirect_target depends on this to tell a path from an absolute address.
        if (std::isalnum(static_cast<unsigned char>(character)) == 0 && character != '+' &&
            character != '-' && character != '.') {
            return "";
        }
        scheme += lower(character);
    }
    return scheme;
}

bool matches_filter(std::string_view uri, std::string_view filter) {
    // Iterative wildcard match: on a mismatch, the last "*" takes one more character.
    std::size_t at = 0;
    // next is the place in the filter. star remembers the last "*" met, and star_at the place in
    // the uri where the text after that "*" is currently being tried.
    std::size_t next = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_at = 0;
    while (at < uri.size()) {
        if (next < filter.size() &&
            (filter[next] == '?' || lower(filter[next]) == lower(uri[at]))) {
            ++at;
            ++next;
        } else if (next < filter.size() && filter[next] == '*') {
            // The "*" first stands for nothing at all and grows only when a later character fails
            // to match.
            star = next++;
            star_at = at;
        } else if (star != std::string_view::npos) {
            // With uri "aab" and filter "*ab", the second "a" fails against "b"; star_at moves to
            // 1, next goes back to 1, and "ab" then matches from there. Only the last "*" needs
            // retrying, as a longer run for an earlier one could gain nothing.
            next = star + 1;
            at = ++star_at;
        } else {
            return false;
        }
    }
    // The uri is used up, so what remains of the filter must be able to match nothing: "a" matches
    // "a**" but not "ab".
    while (next < filter.size() && filter[next] == '*') {
        ++next;
    }
    return next == filter.size();
}

std::optional<LoopbackHttpTarget> loopback_http_target(std::string_view uri) {
    constexpr std::string_view prefix = "http://";
    if (uri.size() < prefix.size() || !equals_ignoring_case(uri.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    uri.remove_prefix(prefix.size());
    // A query or fragment may follow the host directly, so "/" is not the only end. Without any of
    // the three, substr takes npos as the whole rest.
    const std::size_t authority_end = uri.find_first_of("/?#");
    const std::string_view authority = uri.substr(0, authority_end);
    std::string_view rest =
        authority_end == std::string_view::npos ? "" : uri.substr(authority_end);
    // The fragment is dropped, since it is not part of what an HTTP request sends.
    rest = rest.substr(0, rest.find('#'));

    LoopbackHttpTarget target;
    // Keeps the port if one was written, as in "localhost:8080"; the local host below is the name
    // alone, for the comparison.
    target.host = std::string(authority);
    std::string_view host = authority;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view digits = authority.substr(colon + 1);
        unsigned port = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars stops at the first character that is not a digit, so "80x" parses as 80 and
        // only the end test rejects it. "localhost:" with no digits is refused too, rather than
        // given port 80.
        if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() ||
            port == 0 || port > 65535) {
            return std::nullopt;
        }
        target.port = static_cast<std::uint16_t>(port);
    }
    // The whole name must match, so "user@localhost" and "localhost.example" are both refused.
    if (host != "127.0.0.1" && !equals_ignoring_case(host, "localhost")) {
        return std::nullopt;
    }
    // A request path must begin with "/": nothing becomes "/", "?q=1" becomes "/?q=1", and
    // "/a?q=1" stays as it is.
    target.path = rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
    return target;
}

std::optional<int> http_status(std::string_view head) {
    constexpr std::string_view version = "HTTP/1.";
    // Five more characters are the minor version, a space and three digits, so the shortest head
    // accepted is the 12 characters of "HTTP/1.1 200".
    if (head.size() < version.size() + 5 || head.substr(0, version.size()) != version) {
        return std::nullopt;
    }
    const std::string_view rest = head.substr(version.size() + 1);
    if (rest.size() < 4 || rest[0] != ' ') {
        return std::nullopt;
    }
    int status = 0;
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + 4, status);
    // Exactly three characters must be read, which rules out "20 ". The range then rules out "099"
    // and also "-12", because from_chars accepts a minus sign.
    if (error != std::errc{} || end != rest.data() + 4 || status < 100 || status > 999) {
        return std::nullopt;
    }
    // A fourth digit, as in "2000", makes the line invalid; the head may also end right after the
    // code.
    if (rest.size() > 4 && rest[4] != ' ' && rest[4] != '\r' && rest[4] != '\n') {
        return std::nullopt;
    }
    return status;
}

std::optional<std::string> http_header(std::string_view head, std::string_view name) {
    // Cut at the blank line, so that text in the body is not mistaken for a header. Without a
    // blank line the whole text counts as head.
    const std::size_t head_end = head.find("\r\n\r\n");
    head = head.substr(0, head_end);
    // Starting at the first line break skips the status line.
    std::size_t line_start = head.find("\r\n");
    while (line_start != std::string_view::npos) {
        line_start += 2;
        const std::size_t line_end = head.find("\r\n", line_start);
        const std::string_view line =
            head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                       : line_end - line_start);
        const std::size_t colon = line.find(':');
        // The first header of that name wins. The name must reach right up to the colon, so
        // "Location :" does not match.
        if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
        // npos here means that was the last line, and it ends the loop.
        line_start = line_end;
    }
    return std::nullopt;
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location) {
    if (!scheme_of(location).empty()) {
        return std::string(location);
    }
    // "//host/x" starts with a slash but names another host, so it is refused along with relative
    // paths and an empty location.
    if (!location.starts_with('/') || location.starts_with("//")) {
        return std::nullopt;
    }
    const std::size_t authority = from.find("://");
    if (authority == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t path = from.find('/', authority + 3);
    return std::string(from.substr(0, path)) + std::string(location);
}

std::string file_uri(std::string_view windows_path) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string uri = "file:///";
    for (const char character : windows_path) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '\\' || character == '/') {
            uri += '/';
        } else if (std::isalnum(byte) != 0 || character == '-' || character == '.' ||
                   character == '_' || character == '~' || character == ':') {
            uri += character;
        } else {
            // Works byte by byte, so a UTF-8 character of two bytes gives two escapes: C3 A9
            // becomes "%C3%A9".
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0x0F];
        }
    }
    return uri;
}

std::optional<std::string> file_path_of_uri(std::string_view uri) {
    constexpr std::string_view prefix = "file:///";
    if (uri.size() < prefix.size() || !equals_ignoring_case(uri.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    uri.remove_prefix(prefix.size());
    std::string path;
    for (std::size_t index = 0; index < uri.size(); ++index) {
        // Only a literal "/" becomes a backslash; an escaped one, "%2F", is decoded below and
        // stays "/".
        if (uri[index] == '/') {
            path += '\\';
        } else if (uri[index] != '%') {
            path += uri[index];
        } else {
            // Both digits must lie within the text, so an address ending in "%4" is refused before
            // anything is read past the end.
            if (index + 2 >= uri.size()) {
                return std::nullopt;
            }
            const auto high = hex_digit(uri[index + 1]);
            const auto low = hex_digit(uri[index + 2]);
            if (!high || !low) {
                return std::nullopt;
            }
            // "%20" gives 2 * 16 + 0 = 32, a space. The loop's own step then covers the third
            // character of the escape.
            path += static_cast<char>(*high * 16 + *low);
            index += 2;
        }
    }
    return path;
}

std::vector<std::pair<std::wstring, std::wstring>> parse_header_lines(std::wstring_view block) {
    std::vector<std::pair<std::wstring, std::wstring>> headers;
    while (!block.empty()) {
        const std::size_t end = block.find(L'\n');
        std::wstring_view line = block.substr(0, end);
        // The block moves on before the line is judged, so the continue statements below cannot
        // loop for ever on one line.
        block = end == std::wstring_view::npos ? std::wstring_view{} : block.substr(end + 1);
        const std::size_t colon = line.find(L':');
        if (colon == std::wstring_view::npos) {
            continue;
        }
        const std::wstring_view name = trimmed(line.substr(0, colon));
        if (name.empty()) {
            continue;
        }
        // Trimming the value also removes the "\r" that a CRLF ending leaves on the line. Empty
        // values and repeated names are kept, in their order.
        headers.emplace_back(std::wstring(name), std::wstring(trimmed(line.substr(colon + 1))));
    }
    return headers;
}

}  // namespace brevix::standin
