#pragma once
// This product's built-in configuration: identity, splash window, default window icon and
// the shell's texts, together with the embedded pages.

#include "platform/result.hpp"
#include "shell/config.hpp"

namespace brevix {

// Built once at start by the process entry.
Result<shell::BuiltinContext> make_builtin_context();

// The icon of every window that sets none of its own; its pixels are read-only program data.
shell::RgbaImage default_window_icon();

}  // namespace brevix
