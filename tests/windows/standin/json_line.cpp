#include "standin/json_line.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/wide_text.hpp"

namespace brevix::standin {

namespace {

void append_utf8(std::string& text, std::uint32_t code_point) {
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The four hex digits of a \u escape at the front of `rest`, taken off it.
std::optional<std::uint32_t> take_hex4(std::string_view& rest) {
    std::uint32_t value = 0;
    if (rest.size() < 4) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + 4, value, 16);
    if (error != std::errc{} || end != rest.data() + 4) {
        return std::nullopt;
    }
    rest.remove_prefix(4);
    return value;
}

bool is_json_blank(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

}  // namespace

std::optional<std::string> json_string_content(std::string_view json) {
    while (!json.empty() && is_json_blank(json.front())) {
        json.remove_prefix(1);
    }
    while (!json.empty() && is_json_blank(json.back())) {
        json.remove_suffix(1);
    }
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
        return std::nullopt;
    }
    std::string_view rest = json.substr(1, json.size() - 2);
    std::string content;
    while (!rest.empty()) {
        const char character = rest.front();
        rest.remove_prefix(1);
        if (character == '"' || static_cast<unsigned char>(character) < 0x20) {
            return std::nullopt;  // the literal ended early, or an unescaped control character
        }
        if (character != '\\') {
            content += character;
            continue;
        }
        if (rest.empty()) {
            return std::nullopt;
        }
        const char escaped = rest.front();
        rest.remove_prefix(1);
        switch (escaped) {
            case '"':
            case '\\':
            case '/':
                content += escaped;
                break;
            case 'b':
                content += '\b';
                break;
            case 'f':
                content += '\f';
                break;
            case 'n':
                content += '\n';
                break;
            case 'r':
                content += '\r';
                break;
            case 't':
                content += '\t';
                break;
            case 'u': {
                auto unit = take_hex4(rest);
                if (!unit) {
                    return std::nullopt;
                }
                std::uint32_t code_point = *unit;
                if (code_point >= 0xD800 && code_point < 0xDC00) {
                    // A high surrogate must be followed by its low one.
                    if (!rest.starts_with("\\u")) {
                        return std::nullopt;
                    }
                    rest.remove_prefix(2);
                    const auto low = take_hex4(rest);
                    if (!low || *low < 0xDC00 || *low >= 0xE000) {
                        return std::nullopt;
                    }
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                } else if (code_point >= 0xDC00 && code_point < 0xE000) {
                    return std::nullopt;
                }
                append_utf8(content, code_point);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return content;
}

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
