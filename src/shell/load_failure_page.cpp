/*
 * Builds the failure page as one string of fixed markup and inserted texts. Each inserted value
 * passes through html_escaped, whether it lands in an element or in a quoted attribute, and a new
 * one must do the same.
 */
#include "shell/load_failure_page.hpp"

namespace brevix::shell {

std::string html_escaped(std::string_view text) {
    std::string escaped;
    // Only a lower bound: each reference is longer than its character.
    escaped.reserve(text.size());
    for (const char c : text) {
        // One pass over the input, so the ampersand of a reference just written is not escaped
        // again: "a<b&c" becomes "a&lt;b&amp;c". Bytes of multibyte UTF-8 characters take the
        // default branch unchanged.
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The button keeps the address in a data attribute, not inside its onclick code: character
// references are decoded before the handler is compiled, so an escaped quote there could still end
// a string literal. location.replace puts the retried page in the current history entry instead of
// adding one.
std::string load_failure_page(const LoadFailureTexts& texts, std::string_view address,
                              std::string_view reason) {
    // The colours and type of the loading page, so that the program looks one.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"" + html_escaped(texts.language) +
        "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escaped(texts.title) +
        "</title>\n<style>\n"
        "html,body{margin:0;height:100%}\n"
        "body{display:flex;flex-direction:column;align-items:center;justify-content:center;"
        "gap:18px;padding:0 24px;box-sizing:border-box;background:#1e293b;color:#faf7f0;"
        "font-family:\"Segoe UI\",\"Microsoft JhengHei\",sans-serif;text-align:center;"
        "cursor:default}\n"
        "h1{margin:0;font-size:22px;font-weight:600}\n"
        "p{margin:0;max-width:36em;line-height:1.6}\n"
        "button{font:inherit;font-size:15px;padding:8px 24px;border:0;border-radius:8px;"
        "background:#faf7f0;color:#1e293b;cursor:pointer}\n"
        "button:focus-visible{outline:3px solid rgba(250,247,240,.5);outline-offset:3px}\n"
        ".detail{font-size:12px;opacity:.6;overflow-wrap:anywhere;user-select:text}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        html_escaped(texts.heading) + "</h1>\n<p>" + html_escaped(texts.explanation) +
        "</p>\n<button autofocus data-address=\"" + html_escaped(address) +
        "\" onclick=\"location.replace(this.dataset.address)\">" + html_escaped(texts.reload) +
        "</button>\n<p class=\"detail\">" + html_escaped(address) + "<br>" +
        html_escaped(reason) + "</p>\n</body>\n</html>\n";
    return page;
}

}  // namespace brevix::shell
