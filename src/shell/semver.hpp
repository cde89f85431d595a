#pragma once
// Semantic versions (SemVer 2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brevix::shell {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the leading "-", empty when absent
    std::string build;        // without the leading "+", empty when absent

    friend bool operator==(const Version&, const Version&) = default;
};

// Parses the whole text; anything that is not a valid SemVer 2.0.0 version is an error.
Result<Version> parse_version(std::string_view text);

}  // namespace brevix::shell
