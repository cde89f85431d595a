// The failure message's way into the splash page. A model of the two parsers the display
// script meets reads the text back: first the single-quoted JavaScript string (only the
// escapes the program emits are known to it; anything else in the literal that an engine
// would read differently fails the model), then the markup that innerHTML parses (the same:
// only the references emitted, no markup inside the block). The text read back must be the
// message, with each broken UTF-8 piece and each NUL shown as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "reference_utf8.hpp"
#include "product/splash/failure_display.hpp"
#include "product/user_texts.hpp"

namespace {

constexpr std::string_view script_start = "document.body.innerHTML = '";
constexpr std::string_view block_start =
    "<div style=\"font-family:sans-serif;padding:2em;text-align:center\">";
constexpr std::string_view block_end = "</div>";
constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

std::optional<std::uint32_t> hex_number(std::string_view digits) {
    std::uint32_t value = 0;
    for (const char c : digits) {
        const auto digit = hex_value(c);
        if (!digit) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(*digit);
    }
    return value;
}

void append_code_point(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The value of the script's string literal; nothing when the script is not exactly one
// assignment of one single-quoted literal, or holds what this model does not know.
std::optional<std::string> javascript_string_value(std::string_view script) {
    if (!brevix::fuzz::reference_is_valid(script) || !script.starts_with(script_start)) {
        return std::nullopt;
    }
    script.remove_prefix(script_start.size());
    std::string value;
    while (!script.empty()) {
        if (script.starts_with("\u2028") || script.starts_with("\u2029")) {
            return std::nullopt;  // a line terminator inside a literal, to older engines
        }
        const char c = script.front();
        script.remove_prefix(1);
        if (c == '\'') {
            return script.empty() ? std::optional(value) : std::nullopt;
        }
        if (c == '\n' || c == '\r') {
            return std::nullopt;  // a line terminator ends the literal too early
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (script.empty()) return std::nullopt;
        const char escape = script.front();
        script.remove_prefix(1);
        if (escape == '\\' || escape == '\'') {
            value += escape;
        } else if (escape == 'n') {
            value += '\n';
        } else if (escape == 'x' || escape == 'u') {
            const std::size_t digits = escape == 'x' ? 2 : 4;
            if (script.size() < digits) return std::nullopt;
            const auto code_point = hex_number(script.substr(0, digits));
            if (!code_point || (*code_point >= 0xD800 && *code_point <= 0xDFFF)) {
                return std::nullopt;
            }
            append_code_point(value, *code_point);
            script.remove_prefix(digits);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;  // the literal never ended
}

// The text of the one block that the markup holds; nothing for any other markup.
std::optional<std::string> block_text(std::string_view markup) {
    if (!markup.starts_with(block_start) || !markup.ends_with(block_end)) return std::nullopt;
    markup.remove_prefix(block_start.size());
    markup.remove_suffix(block_end.size());
    std::string text;
    while (!markup.empty()) {
        const char c = markup.front();
        if (c == '<' || c == '>') return std::nullopt;
        if (c == '&') {
            bool known = false;
            for (const auto& [reference, character] :
                 {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'},
                  {"&gt;", '>'}, {"&#13;", '\r'}}) {
                if (markup.starts_with(reference)) {
                    text += character;
                    markup.remove_prefix(reference.size());
                    known = true;
                    break;
                }
            }
            if (!known) return std::nullopt;
            continue;
        }
        markup.remove_prefix(1);
        if (c == '\r') {
            // The markup parser's input stream makes CR LF and a lone CR one line feed.
            if (markup.starts_with('\n')) markup.remove_prefix(1);
            text += '\n';
        } else if (c != '\0') {  // a NUL in text is dropped
            text += c;
        }
    }
    return text;
}

std::string expected_text(std::string_view message) {
    std::string expected;
    for (const char c : brevix::fuzz::reference_replaced(message)) {
        if (c == '\0') {
            expected += replacement;
        } else {
            expected += c;
        }
    }
    return expected;
}

// The texts of the program's own table hold none of the characters that need escaping, so
// each stands in its script byte for byte, 100 bytes of script around it.
void check_table_messages() {
    using namespace brevix;
    for (const std::string_view message :
         {texts::backend_missing, texts::backend_start_failed_prefix, texts::backend_not_ready,
          texts::main_window_failed}) {
        const std::string script = display_script(message);
        const std::string expected =
            std::string(script_start) + std::string(block_start) + std::string(message) +
            std::string(block_end) + "'";
        if (script != expected || script.size() != message.size() + 100) std::abort();
    }
    if (display_script(texts::main_window_failed).size() != 124) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool table_checked = (check_table_messages(), true);
    (void)table_checked;

    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::string script = brevix::display_script(message);
    const auto markup = javascript_string_value(script);
    if (!markup) std::abort();
    const auto text = block_text(*markup);
    if (!text || *text != expected_text(message)) std::abort();

    // A message with nothing to escape stands as it is.
    bool plain = brevix::fuzz::reference_is_valid(message);
    for (const unsigned char c : message) {
        plain = plain && c >= 0x20 && c != '\'' && c != '\\' && c != '&' && c != '<' && c != '>';
    }
    plain = plain && message.find("\u2028") == std::string_view::npos &&
            message.find("\u2029") == std::string_view::npos;
    if (plain && brevix::escape_for_display(message) != message) std::abort();
    return 0;
}
