#include <algorithm>

#include "shell/config.hpp"

namespace brevix::shell {
namespace {

// Labels are compared exactly: "Main" is not "main" and "mainx" does not start a family of
// windows. Only a pattern that is "*" as a whole stands for every label.
bool label_matches(std::string_view pattern, std::string_view label) {
    return pattern == "*" || pattern == label;
}

}  // namespace

bool is_call_allowed(const GrantTable& grants, std::string_view operation,
                     std::string_view window_label, Origin origin) {
    const auto found = grants.operations.find(operation);
    if (found == grants.operations.end()) {
        return false;
    }
    const Permission& permission = found->second;
    if (permission.local_origin_only && origin != Origin::local) {
        return false;
    }
    return std::ranges::any_of(permission.window_patterns, [window_label](const auto& pattern) {
        return label_matches(pattern, window_label);
    });
}

}  // namespace brevix::shell
