#include "product/splash/failure_display.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "platform/standard_streams.hpp"
#include "text/utf8.hpp"

namespace brevix {
namespace {

// The block replaces the whole body; the page's own rules keep centring it and keep its
// colours, so it only sets its font, spacing and line alignment.
constexpr std::string_view script_head =
    "document.body.innerHTML = '<div style=\""
    "font-family:sans-serif;padding:2em;text-align:center\">";
constexpr std::string_view script_tail = "</div>'";

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

// The ASCII characters that either parser would not take as plain text: markup's, then the
// literal's. The markup parser turns a carriage return into a line feed, but not one given
// as a character reference; and it drops a NUL character, so that one is shown replaced.
constexpr std::pair<char, std::string_view> ascii_replacements[] = {
    {'&', "&amp;"},   {'<', "&lt;"},  {'>', "&gt;"}, {'\r', "&#13;"},
    {'\0', "\uFFFD"}, {'\\', "\\\\"}, {'\'', "\\'"}, {'\n', "\\n"},
};

void append_hex_escape(std::string& out, std::uint8_t byte) {
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

void append_escaped_ascii(std::string& out, char c) {
    const auto* replacement =
        std::ranges::find(ascii_replacements, c, &std::pair<char, std::string_view>::first);
    if (replacement != std::end(ascii_replacements)) {
        out += replacement->second;
    } else if (static_cast<std::uint8_t>(c) < 0x20) {
        append_hex_escape(out, static_cast<std::uint8_t>(c));
    } else {
        out += c;
    }
}

}  // namespace

// The message passes two parsers before it is shown: the script's string literal, then the
// markup that innerHTML parses. It is escaped for the inner one first, as HTML text, then for
// the outer one, as a single-quoted JavaScript string. Ill-formed UTF-8 is replaced, since a
// web view may refuse a script that is not valid UTF-8 as a whole and show nothing at all.
std::string escape_for_display(std::string_view message) {
    std::string escaped;
    escaped.reserve(message.size());
    while (!message.empty()) {
        const utf8::Sequence next = utf8::first_sequence(message);
        if (!next.well_formed) {
            // One replacement character for each broken sequence, as browsers show it.
            escaped += replacement_character;
            message.remove_prefix(next.length);
            continue;
        }
        const auto sequence = message.substr(0, next.length);
        message.remove_prefix(sequence.size());
        if (sequence == "\u2028") {
            escaped += "\\u2028";  // ends a line inside a string literal in older engines
        } else if (sequence == "\u2029") {
            escaped += "\\u2029";
        } else if (sequence.size() > 1) {
            escaped += sequence;
        } else {
            append_escaped_ascii(escaped, sequence[0]);
        }
    }
    return escaped;
}

std::string display_script(std::string_view message) {
    const std::string escaped = escape_for_display(message);
    std::string script;
    script.reserve(script_head.size() + escaped.size() + script_tail.size());
    script += script_head;
    script += escaped;
    script += script_tail;
    return script;
}

void report_startup_failure(const shell::App& app, std::string_view message) {
    report_startup_failure(app, message, failure_display_time);
}

void report_startup_failure(const shell::App& app, std::string_view message,
                            std::chrono::steady_clock::duration display_time) {
    platform::write_diagnostic(message);
    if (const auto splash = app.get_webview_window(splash_label)) {
        // A window that went away meanwhile, or a loop that is ending, leaves nothing to
        // show the message in; the line on standard error is all there is then.
        static_cast<void>(splash->eval(display_script(message)));
        // The page's change alone is not spoken: a screen reader hears the message only
        // when it is announced.
        static_cast<void>(splash->announce(std::string(message)));
    }
    // Counted from the hand-over: the page's own pace must not change how long the user
    // has to read the message.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + display_time);
    app.exit(failure_exit_code);
}

}  // namespace brevix
