#pragma once
// The page shown in place of a page that could not be loaded, built from the product's texts.

#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace brevix::shell {

// Every character that HTML gives a meaning to, as a character reference: the text reads as
// itself in an element's content and in a quoted attribute value.
[[nodiscard]] std::string html_escaped(std::string_view text);

// A whole HTML document in the loading page's colours: the heading, the explanation, a reload
// button (F5 reloads too), and `address` and `reason` in small print, both escaped, since a
// page's address and an engine's message are not the program's to trust.
[[nodiscard]] std::string load_failure_page(const LoadFailureTexts& texts,
                                            std::string_view address, std::string_view reason);

}  // namespace brevix::shell
