#include "shell/navigation_rule.hpp"

#include <algorithm>
#include <cctype>

#include "shell/external_links.hpp"

namespace brevix::shell {

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool is_decimal(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

std::optional<std::string> web_origin(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = lower_case(address.substr(0, colon));
    std::string_view default_port;
    if (scheme == "http") {
        default_port = "80";
    } else if (scheme == "https") {
        default_port = "443";
    } else {
        return std::nullopt;
    }
    std::string_view rest = address.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::nullopt;
    }
    // A backslash ends the authority as a slash does: that is how browsers read web
    // addresses, and "http://elsewhere\@127.0.0.1/" must not pass for the second host.
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port = default_port;
    // An IPv6 literal holds colons of its own; its port follows the closing bracket.
    const auto port_colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
        host = authority.substr(0, port_colon);
        const std::string_view given = authority.substr(port_colon + 1);
        if (!given.empty()) {
            if (!is_decimal(given)) {
                return std::nullopt;
            }
            port = given;
            // "080" and "80" are one port.
            while (port.size() > 1 && port.front() == '0') {
                port.remove_prefix(1);
            }
        }
    }
    if (host.empty() || std::ranges::any_of(host, [](unsigned char c) {
            return c <= 0x20 || c == 0x7f || c == '%';
        })) {
        return std::nullopt;
    }
    return scheme + "://" + lower_case(host) + ":" + std::string(port);
}

MainFrameNavigation decide_main_frame_navigation(std::string_view target,
                                                 std::string_view window_address) {
    // A blank page shows nothing of anyone's: it is where a new window starts.
    if (lower_case(target) == "about:blank") {
        return MainFrameNavigation::stay;
    }
    const auto window_origin = web_origin(window_address);
    if (window_origin && web_origin(target) == window_origin) {
        return MainFrameNavigation::stay;
    }
    return opens_in_default_browser(target) ? MainFrameNavigation::open_outside
                                            : MainFrameNavigation::refuse;
}

}  // namespace brevix::shell
