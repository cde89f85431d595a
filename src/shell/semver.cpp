#include "shell/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace brevix::shell {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_all_digits(std::string_view text) {
    return std::ranges::all_of(text, is_digit);
}

std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// A numeric identifier is "0" or starts with a non-zero digit: "01" would compare equal to
// "1" while reading differently, so it is not a version.
bool has_leading_zero(std::string_view digits) {
    return digits.size() > 1 && digits[0] == '0';
}

Result<std::uint64_t> parse_core_number(std::string_view part, std::string_view name) {
    if (part.empty() || !is_all_digits(part)) {
        return fail(std::string(name) + " is not a decimal number");
    }
    if (has_leading_zero(part)) {
        return fail(std::string(name) + " has a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error == std::errc::result_out_of_range) {
        return fail(std::string(name) + " is too large");
    }
    if (error != std::errc{} || end != part.data() + part.size()) {
        return fail(std::string(name) + " is not a decimal number");
    }
    return value;
}

// Checks the dot-separated identifiers after "-" or "+". Pre-release identifiers take part
// in precedence, so their numeric ones follow the same no-leading-zero rule as the core;
// build identifiers are only labels and may be any digits.
std::optional<std::string> identifiers_problem(std::string_view text, std::string_view name,
                                               bool numeric_must_be_canonical) {
    for (const auto identifier : split_on_dots(text)) {
        if (identifier.empty()) {
            return std::string(name) + " has an empty identifier";
        }
        if (!std::ranges::all_of(identifier, is_identifier_char)) {
            return std::string(name) + " holds a character other than 0-9, A-Z, a-z and -";
        }
        if (numeric_must_be_canonical && is_all_digits(identifier) &&
            has_leading_zero(identifier)) {
            return std::string(name) + " has a numeric identifier with a leading zero";
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    const auto invalid = [text](const std::string& reason) {
        return fail("\"" + std::string(text) + "\" is not a semantic version: " + reason);
    };

    // Neither the core nor the pre-release part may hold "+", and the core holds no "-", so
    // the first "+" starts the build part and the first "-" before it the pre-release part.
    Version version;
    std::string_view rest = text;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        const auto build = rest.substr(plus + 1);
        if (auto problem = identifiers_problem(build, "the build part", false)) {
            return invalid(*problem);
        }
        version.build = build;
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        const auto pre_release = rest.substr(dash + 1);
        if (auto problem = identifiers_problem(pre_release, "the pre-release part", true)) {
            return invalid(*problem);
        }
        version.pre_release = pre_release;
        rest = rest.substr(0, dash);
    }

    const auto core = split_on_dots(rest);
    if (core.size() != 3) {
        return invalid("it needs exactly three numbers, MAJOR.MINOR.PATCH");
    }
    constexpr std::string_view names[] = {"the major version", "the minor version",
                                          "the patch version"};
    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_core_number(core[i], names[i]);
        if (!number) {
            return invalid(number.error().message);
        }
        *fields[i] = *number;
    }
    return version;
}

}  // namespace brevix::shell
