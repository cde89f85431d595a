#pragma once
// Showing a start-up failure: a diagnostic line, the message in place of the splash page's
// content, then the application's end with exit code 1 fifteen seconds later.

#include <chrono>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace brevix {

inline constexpr std::chrono::seconds failure_display_time{15};
inline constexpr int failure_exit_code = 1;
inline constexpr std::string_view splash_label = "splash";

// The message made safe to stand as the text of an HTML element inside a single-quoted
// JavaScript string: the page shows exactly `message`, whatever characters it holds.
// Apostrophes become \' ; messages without ' \ & < >, control characters, U+2028, U+2029 or
// ill-formed UTF-8 (each broken sequence becomes U+FFFD) stay byte for byte.
std::string escape_for_display(std::string_view message);

// The script that replaces the splash page's body by one centred block holding the message.
std::string display_script(std::string_view message);

// Writes the diagnostic line, shows the message in the splash window (when there is one),
// pauses the calling thread for failure_display_time and requests the exit with code 1.
// Blocks the calling thread; must not run on the event-loop thread.
void report_startup_failure(const shell::App& app, std::string_view message);

// The same with another pause, so that tests need not wait the full time.
void report_startup_failure(const shell::App& app, std::string_view message,
                            std::chrono::steady_clock::duration display_time);

}  // namespace brevix
