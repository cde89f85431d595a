#pragma once
// The standard streams the shell was given: diagnostics go to standard error, and children
// inherit all three.

#include <string_view>

namespace brevix::platform {

// Opens each of the standard descriptors that the parent left closed on the null device,
// so that the first file the program opens cannot take its place and receive diagnostics
// or a child's output. Call before anything else opens a file.
void ensure_standard_streams() noexcept;

// Marks every descriptor above the standard three close-on-exec: what the parent left open
// without the flag stays the shell's, but reaches no program the shell starts (the web
// engine's helpers, the backend). Call at start, before the shell opens anything of its own.
// Windows needs nothing: a child inherits only the handles it is given.
void keep_inherited_descriptors_from_children() noexcept;

// The same one descriptor at a time, the open ones as /proc lists them: the way used where
// the kernel cannot mark a range at once. POSIX only.
void mark_each_descriptor_close_on_exec() noexcept;

// Writes `bytes` to standard error in one write that never blocks: when the stream cannot
// take them at once (a full pipe that nobody reads) they are dropped, as they are when there
// is no stream at all. Takes no lock, so a blocked stream can never hold up anyone else.
void write_standard_error(std::string_view bytes) noexcept;

}  // namespace brevix::platform
