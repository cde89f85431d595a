#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the two conversions, used only at that
// boundary.

#include <string>
#include <string_view>

namespace brevix::platform {

// UTF-8 to UTF-16. An ill-formed byte sequence becomes U+FFFD rather than failing: the text
// still reaches the system, with the damage visible.
std::wstring to_wide(std::string_view utf8);

// UTF-16 from the system to UTF-8. A lone surrogate (which file names and other text from the
// system may hold) is written as its generalised UTF-8 three-byte form instead of being
// dropped, so that no text is lost or shortened on the way.
std::string from_wide(std::wstring_view utf16);

}  // namespace brevix::platform
