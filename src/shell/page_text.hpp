#pragma once
// Text read out of the program's own pages, so that what the windows tell assistive
// technology is what the page shows, from the one source the page is built from.

#include <optional>
#include <string>
#include <string_view>

namespace brevix::shell {

// The text content of the first element whose class attribute is exactly `class_name` and
// that holds text alone (no child elements), with the character references of HTML's
// special characters decoded and surrounding white space trimmed; nothing when there is no
// such element.
std::optional<std::string> element_text_by_class(std::string_view html,
                                                 std::string_view class_name);

}  // namespace brevix::shell
