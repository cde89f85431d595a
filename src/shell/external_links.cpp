/*
 * Judges an address by its text alone: bytes first, then the scheme, then for http and https the
 * host, and refuses at the first check that fails. Nothing is decoded or resolved.
 */
#include "shell/external_links.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace brevix::shell {

namespace {

bool is_unsafe_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

bool opens_in_default_browser(std::string_view address) {
    if (address.empty() || std::ranges::any_of(address, is_unsafe_byte)) {
        return false;
    }
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string scheme = lower_case(address.substr(0, colon));
    const std::string_view rest = address.substr(colon + 1);
    if (scheme == "mailto") {
        return !rest.empty();
    }
    if (scheme != "http" && scheme != "https") {
        return false;
    }
    // A web address names a host: "//" and at least one character of it before any path.
    if (!rest.starts_with("//")) {
        return false;
    }
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const auto at = authority.rfind('@');
    const std::string_view host_and_port =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    return !host_and_port.empty() && host_and_port.front() != ':';
}

}  // namespace brevix::shell
