#pragma once
#include <span>
#include <string>
#include <string_view>

namespace brevix::platform {

// The system's text for an OS error code, without trailing line breaks and blanks, followed
// by " (os error N)": "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The same with the message's numbered inserts filled from `inserts`, the first for %1:
// Windows names what an error concerns that way ("%1 is not a valid Win32 application").
// POSIX texts have no inserts.
std::string os_error_text(int code, std::span<const std::string> inserts);

// The same for the calling thread's last error (errno / GetLastError()).
std::string last_os_error_text();
int last_os_error();

// `message` with each insert %1 to %99 (and the !format! that may follow its number)
// replaced by inserts[N - 1]. Inserts without a value, "%%" and any other "%" sequence stay
// as they are; what is put in is never read as a message itself.
std::string fill_message_inserts(std::string_view message, std::span<const std::string> inserts);

// `text` on one line: each run of line breaks becomes a blank, unless a blank stands beside
// it already, and blanks at both ends go.
std::string as_one_line(std::string_view text);

}  // namespace brevix::platform
