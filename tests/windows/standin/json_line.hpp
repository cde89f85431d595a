#pragma once
// One line of the stand-in's log: a JSON object whose first members are "op" and "ms". Pure:
// the text is made here, written by log.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::standin {

// `text` as a JSON string literal, quotes included. The text is UTF-8; control characters
// become \u escapes.
std::string json_string(std::string_view text);

// What a JSON text holds when it is one string literal (blanks around it allowed), as UTF-8;
// nothing when it is any other value or no valid JSON string.
std::optional<std::string> json_string_content(std::string_view json);

class LogLine {
public:
    explicit LogLine(std::string_view op) : op_(op) {}

    LogLine& text(std::string_view name, std::string_view value);
    LogLine& text(std::string_view name, std::wstring_view value);
    LogLine& number(std::string_view name, std::int64_t value);
    LogLine& boolean(std::string_view name, bool value);
    LogLine& texts(std::string_view name, const std::vector<std::string>& values);

    // The whole object, without a line break, stamped `ms` milliseconds after the load.
    [[nodiscard]] std::string render(std::int64_t ms) const;

private:
    LogLine& member(std::string_view name, std::string_view json_value);

    std::string op_;
    std::string members_;
};

// "0x8007139f": how HRESULTs are written in the log.
std::string hresult_hex(std::uint32_t result);

}  // namespace brevix::standin
