/*
 * Finds an element by searching the HTML as plain text, without building a tree.
 * element_text_by_class locates the class attribute, checks that it lies in a tag and that only
 * text follows, then passes that text through trimmed and decode_references.
 */
#include "shell/page_text.hpp"

#include <array>
#include <utility>

namespace brevix::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> character_references{{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
}};

// Decodes in one pass: "&amp;lt;" becomes "&lt;" and not "<", because output is not read again.
// References outside the table stay as they are.
std::string decode_references(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    while (!text.empty()) {
        bool replaced = false;
        if (text.front() == '&') {
            for (const auto& [reference, character] : character_references) {
                if (text.starts_with(reference)) {
                    decoded += character;
                    text.remove_prefix(reference.size());
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            decoded += text.front();
            text.remove_prefix(1);
        }
    }
    return decoded;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank character exists here, so the search from the end finds one too.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<std::string> element_text_by_class(std::string_view html,
                                                 std::string_view class_name) {
    for (const char quote : {'"', '\''}) {
        // The quotes are part of the search text, so "note" does not match class="note big".
        const std::string attribute =
            std::string("class=") + quote + std::string(class_name) + quote;
        for (auto at = html.find(attribute); at != std::string_view::npos;
             at = html.find(attribute, at + 1)) {
            // Inside a start tag: the nearest '<' before it opens a tag that has not closed.
            const auto tag_start = html.rfind('<', at);
            const auto last_close = html.rfind('>', at);
            // In <p>class="x"</p> the nearest '>' lies after the nearest '<', so the match is page
            // text and the search goes on.
            if (tag_start == std::string_view::npos ||
                (last_close != std::string_view::npos && last_close > tag_start)) {
                continue;
            }
            const auto content_start = html.find('>', at);
            if (content_start == std::string_view::npos) {
                return std::nullopt;
            }
            const auto content_end = html.find('<', content_start + 1);
            // In <p class="x">a<b>c</b></p> the next '<' opens a child, so this element is passed
            // over. An empty element qualifies and gives an empty string.
            if (content_end == std::string_view::npos ||
                html.substr(content_end, 2) != "</") {
                continue;
            }
            // Decoding comes last, so a "&lt;" in the text is not taken for the start of a tag.
            return decode_references(
                trimmed(html.substr(content_start + 1, content_end - content_start - 1)));
        }
    }
    return std::nullopt;
}

}  // namespace brevix::shell
