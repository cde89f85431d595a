#include "standin/json_line.hpp"

#include <array>
#include <cstdio>

#include "platform/wide_text.hpp"

namespace brevix::standin {

std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char character : text) {
        switch (character) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(character) < 0x20) {
                    std::array<char, 8> escape{};
                    std::snprintf(escape.data(), escape.size(), "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(character)));
                    quoted += escape.data();
                } else {
                    quoted += character;
                }
        }
    }
    quoted += '"';
    return quoted;
}

LogLine& LogLine::member(std::string_view name, std::string_view json_value) {
    members_ += ',';
    members_ += json_string(name);
    members_ += ':';
    members_ += json_value;
    return *this;
}

LogLine& LogLine::text(std::string_view name, std::string_view value) {
    return member(name, json_string(value));
}

LogLine& LogLine::text(std::string_view name, std::wstring_view value) {
    return member(name, json_string(platform::from_wide(value)));
}

LogLine& LogLine::number(std::string_view name, std::int64_t value) {
    return member(name, std::to_string(value));
}

LogLine& LogLine::boolean(std::string_view name, bool value) {
    return member(name, value ? "true" : "false");
}

LogLine& LogLine::texts(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0) {
            list += ',';
        }
        list += json_string(values[index]);
    }
    list += ']';
    return member(name, list);
}

std::string LogLine::render(std::int64_t ms) const {
    return "{\"op\":" + json_string(op_) + ",\"ms\":" + std::to_string(ms) + members_ + "}";
}

std::string hresult_hex(std::uint32_t result) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08lx", static_cast<unsigned long>(result));
    return hex.data();
}

}  // namespace brevix::standin
