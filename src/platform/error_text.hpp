#pragma once
#include <string>

namespace brevix::platform {

// The system's text for an OS error code, without trailing line breaks and blanks, followed
// by " (os error N)": "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The same for the calling thread's last error (errno / GetLastError()).
std::string last_os_error_text();
int last_os_error();

}  // namespace brevix::platform
