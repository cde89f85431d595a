/*
 * Two independent text helpers: one puts insert strings into the numbered places of a message
 * template, the other joins a text of several lines into one. Both build a new string in a single
 * pass from left to right and keep no state between calls.
 */
#include "platform/error_text.hpp"

namespace brevix::platform {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string fill_message_inserts(std::string_view message, std::span<const std::string> inserts) {
    std::string filled;
    filled.reserve(message.size());
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t percent = message.find('%', at);
        filled +=
            message.substr(at, percent == std::string_view::npos ? message.npos : percent - at);
        if (percent == std::string_view::npos) {
            break;
        }
        std::size_t next = percent + 1;
        if (next < message.size() && message[next] == '%') {
            filled += "%%";  // a percent sign of the message's own
            at = next + 1;
            continue;
        }
        // A percent sign at the end or before anything but 1 to 9 stays, and the scan resumes
        // right after it, so "%0" comes out unchanged.
        if (next >= message.size() || message[next] < '1' || message[next] > '9') {
            filled += '%';
            at = next;
            continue;
        }
        // At most two digits count: "%123" is insert 12 followed by a plain "3". The first digit
        // is never 0, so number - 1 below cannot wrap.
        std::size_t number = static_cast<std::size_t>(message[next] - '0');
        ++next;
        if (next < message.size() && is_digit(message[next])) {
            number = number * 10 + static_cast<std::size_t>(message[next] - '0');
            ++next;
        }
        // "%1!s!": the insert's format, which a plain text needs no more.
        if (next < message.size() && message[next] == '!') {
            if (const std::size_t closing = message.find('!', next + 1);
                closing != std::string_view::npos) {
                next = closing + 1;
            }
        }
        // Inserts count from 1, and their text is not scanned again, so a "%1" inside one stays.
        // With two inserts, "%3!s!" is copied whole.
        if (number <= inserts.size()) {
            filled += inserts[number - 1];
        } else {
            filled += message.substr(percent, next - percent);
        }
        at = next;
    }
    return filled;
}

std::string as_one_line(std::string_view text) {
    std::string line;
    bool in_break = false;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            in_break = true;
            continue;
        }
        // The space waits for the next character, so a run of breaks gives one at most:
        // "a\r\n\r\nb" becomes "a b". Breaks at either end add none.
        if (in_break && c != ' ' && c != '\t' && !line.empty() && line.back() != ' ' &&
            line.back() != '\t') {
            line += ' ';
        }
        in_break = false;
        line += c;
    }
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

}  // namespace brevix::platform
