#pragma once
// The standard streams the shell was given: diagnostics go to standard error, and children
// inherit all three.

#include <string>
#include <string_view>

namespace brevix::platform {

// Opens each of the standard descriptors that the parent left closed on the null device,
// so that the first file the program opens cannot take its place and receive diagnostics
// or a child's output. Call before anything else opens a file.
void ensure_standard_streams() noexcept;

// Marks every descriptor above the standard three close-on-exec: what the parent left open
// without the flag stays the shell's, but reaches no program the shell starts (the web
// engine's helpers, the servers it runs). Call at start, before the shell opens anything of
// its own.
// Windows needs nothing: a child inherits only the handles it is given.
void keep_inherited_descriptors_from_children() noexcept;

// The same one descriptor at a time, the open ones as /proc lists them: the way used where
// the kernel cannot mark a range at once. POSIX only.
void mark_each_descriptor_close_on_exec() noexcept;

// Writes `bytes` to standard error in one write that never blocks: when the stream cannot
// take them at once (a full pipe that nobody reads) they are dropped, as they are when there
// is no stream at all. Takes no lock, so a blocked stream can never hold up anyone else.
void write_standard_error(std::string_view bytes) noexcept;

// The words that begin every diagnostic line, the program's own ("[name] "). Set once at
// start, before any thread exists and before the first line; until then lines have none.
void set_diagnostic_prefix(std::string_view prefix);

// The prefix, `message`, then a line feed.
[[nodiscard]] std::string diagnostic_line(std::string_view message);

// Writes diagnostic_line(message) to standard error as one write_standard_error: whole among
// other threads' lines, and never waiting. A missing, broken or full stream loses the line
// silently. Every line the program writes for its user goes through here.
void write_diagnostic(std::string_view message) noexcept;

// Makes the line written last the program's last word: once a fatal error has been told and
// the process is on its way out, a failure that another thread then meets (a child ended
// under it, a window request refused) writes nothing more.
void close_diagnostics() noexcept;

}  // namespace brevix::platform
