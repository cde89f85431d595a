/*
 * Reduces web origins to keys, keeps one allow-or-deny answer per key and kind, and turns the set
 * into text and back. permission_key is the common ground: it checks and normalises an address,
 * from_text accepts only keys it returns unchanged, and the loopback functions compare origins
 * through it. The carry at the end works on a list handed in, not on the kept map, and returns the
 * changes to make without making them.
 */
#include "shell/permission_decisions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace brevix::shell {

namespace {

constexpr std::string_view format_line = "permission-decisions 1";

// Searched in both directions, by permission_kind_name and permission_kind_named. A kind without
// an entry would be written as an empty word, and from_text would then refuse the whole text.
constexpr std::array kind_names{
    std::pair{PermissionKind::notifications, std::string_view("notifications")},
    std::pair{PermissionKind::clipboard_read, std::string_view("clipboard-read")},
    std::pair{PermissionKind::microphone, std::string_view("microphone")},
    std::pair{PermissionKind::camera, std::string_view("camera")},
    std::pair{PermissionKind::screen, std::string_view("screen")},
    std::pair{PermissionKind::geolocation, std::string_view("geolocation")},
    std::pair{PermissionKind::device_info, std::string_view("device-info")},
};

bool is_scheme(std::string_view scheme) {
    return !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme.front())) != 0 &&
           std::ranges::all_of(scheme, [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                      c == '.';
           });
}

// What may stand in a host of an origin: no separator of an address, no white space or
// control character (which would also break the file's lines).
bool is_host(std::string_view host) {
    return !host.empty() && std::ranges::none_of(host, [](char c) {
        // Unsigned, because a plain char may be negative: the bytes of a non-ASCII letter would
        // then count as control characters and be refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' ||
               c == '\\';
    });
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The number must fill the whole text: "80a" stops early and "65536" does not fit 16 bits, so
    // both are refused, as is 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0) {
        return std::nullopt;
    }
    return port;
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    const std::string lower = lower_case(host);
    if (lower == "localhost" || lower.ends_with(".localhost") || lower == "[::1]") {
        return true;
    }
    // 127.0.0.0/8, written as four decimal numbers.
    if (!lower.starts_with("127.")) {
        return false;
    }
    int parts = 0;
    for (std::string_view rest = lower; !rest.empty(); ++parts) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
            value > 255) {
            return false;
        }
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        // Without this, "127.0.0.1." would leave an empty rest after four parts and pass.
        if (dot != std::string_view::npos && rest.empty()) {
            return false;
        }
    }
    return parts == 4;
}

std::optional<std::string> permission_key(std::string_view origin) {
    const auto separator = origin.find("://");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string scheme = lower_case(origin.substr(0, separator));
    std::string_view authority = origin.substr(separator + 3);
    if (authority.ends_with('/')) {
        authority.remove_suffix(1);
    }
    // An IPv6 literal holds colons of its own; the port follows its closing bracket.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    std::string_view host = authority;
    std::optional<std::uint16_t> port;
    // In "[::1]:80" the last colon follows the bracket and starts a port; in "[::1]" it lies
    // inside, so the whole text is the host.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = parse_port(authority.substr(colon + 1));
        if (!port) {
            return std::nullopt;
        }
    }
    // is_host comes before front(), which needs a host that is not empty. A bracket must stand at
    // both ends or at neither.
    if (!is_scheme(scheme) || !is_host(host) || (host.front() == '[') != host.ends_with(']')) {
        return std::nullopt;
    }
    std::string key = scheme + "://" + lower_case(host);
    if (port && !is_loopback_host(host)) {
        key += ':';
        key += std::to_string(*port);
    }
    return key;
}

std::string_view permission_kind_name(PermissionKind kind) {
    for (const auto& [known, name] : kind_names) {
        if (known == kind) {
            return name;
        }
    }
    return {};
}

std::optional<PermissionKind> permission_kind_named(std::string_view name) {
    for (const auto& [kind, known] : kind_names) {
        if (known == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<PermissionDecision> PermissionDecisions::find(std::string_view key,
                                                            PermissionKind kind) const {
    const auto found = decisions_.find(std::pair{std::string(key), kind});
    if (found == decisions_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void PermissionDecisions::record(std::string key, PermissionKind kind,
                                 PermissionDecision decision) {
    // A later answer replaces the earlier one. The key is stored unchecked, so callers pass what
    // permission_key returned; a key it would change makes from_text refuse the whole text.
    decisions_[std::pair{std::move(key), kind}] = decision;
}

std::vector<std::pair<std::string, PermissionDecision>> PermissionDecisions::of_kind(
    PermissionKind kind) const {
    std::vector<std::pair<std::string, PermissionDecision>> found;
    for (const auto& [where, decision] : decisions_) {
        if (where.second == kind) {
            found.emplace_back(where.first, decision);
        }
    }
    return found;
}

std::string PermissionDecisions::to_text() const {
    std::string text(format_line);
    text += '\n';
    for (const auto& [where, decision] : decisions_) {
        text += where.first;
        text += '\t';
        text += permission_kind_name(where.second);
        text += '\t';
        text += decision == PermissionDecision::allow ? "allow" : "deny";
        text += '\n';
    }
    return text;
}

PermissionDecisions PermissionDecisions::from_text(std::string_view text) {
    // The newline is part of the check, so that a longer first line such as "permission-decisions
    // 10" is not taken for this format.
    if (!text.starts_with(format_line) || !text.substr(format_line.size()).starts_with('\n')) {
        return {};
    }
    text.remove_prefix(format_line.size() + 1);
    PermissionDecisions read;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            return {};  // cut short while it was written
        }
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto first_tab = line.find('\t');
        // With no first tab, npos + 1 wraps to 0 and this search finds nothing either; the check
        // below covers both.
        const auto second_tab = line.find('\t', first_tab + 1);
        if (first_tab == std::string_view::npos || second_tab == std::string_view::npos) {
            return {};
        }
        const std::string_view key = line.substr(0, first_tab);
        const auto kind =
            permission_kind_named(line.substr(first_tab + 1, second_tab - first_tab - 1));
        const std::string_view answer = line.substr(second_tab + 1);
        if (!kind || permission_key(key) != key || (answer != "allow" && answer != "deny")) {
            return {};
        }
        read.record(std::string(key), *kind,
                    answer == "allow" ? PermissionDecision::allow : PermissionDecision::deny);
    }
    return read;
}

namespace {

// Origins as a runtime may write them: with a closing slash, in capitals.
bool same_origin(std::string_view one, std::string_view other) {
    // Unlike permission_key this keeps the port, which tells a server's present address from its
    // earlier ones.
    const auto bare = [](std::string_view origin) {
        return lower_case(origin.ends_with('/') ? origin.substr(0, origin.size() - 1) : origin);
    };
    return bare(one) == bare(other);
}

}  // namespace

bool is_loopback_origin(std::string_view origin) {
    const auto key = permission_key(origin);
    const auto host_start = key ? key->find("://") : std::string::npos;
    return host_start != std::string::npos && is_loopback_host(key->substr(host_start + 3));
}

std::vector<PermissionChange> loopback_permission_carry(std::span<const KeptPermission> kept,
                                                        std::string_view origin) {
    if (!is_loopback_origin(origin)) {
        return {};
    }
    const auto key = permission_key(origin);
    // The pointers refer into kept, so its elements must stay in place until the changes are
    // built.
    std::map<int, std::vector<const KeptPermission*>> earlier_by_kind;
    std::map<int, bool> own_kinds;
    for (const KeptPermission& decision : kept) {
        // Tested first, because the origin's own entry has the same key and would otherwise be
        // listed as earlier, and forgotten.
        if (same_origin(decision.origin, origin)) {
            own_kinds[decision.kind] = true;
        } else if (permission_key(decision.origin) == key) {
            earlier_by_kind[decision.kind].push_back(&decision);
        }
    }
    std::vector<PermissionChange> changes;
    for (const auto& [kind, earlier] : earlier_by_kind) {
        if (!own_kinds.contains(kind)) {
            // An entry exists only once something was pushed, so front() is valid. With allow kept
            // for port 4000 and deny for 4001, a new port 5000 gets deny.
            const bool agree = std::ranges::all_of(earlier, [&](const KeptPermission* decision) {
                return decision->decision == earlier.front()->decision;
            });
            changes.push_back({std::string(origin), kind,
                               agree ? earlier.front()->decision : PermissionDecision::deny});
        }
        // Runs even when the origin has its own decision, so earlier ones go either way. The
        // origin is passed back as kept spells it, since the key lacks the port.
        for (const KeptPermission* decision : earlier) {
            changes.push_back({decision->origin, kind, std::nullopt});
        }
    }
    return changes;
}

}  // namespace brevix::shell
