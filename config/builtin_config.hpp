#pragma once
// This product's built-in configuration: identity, splash window, security policy, access
// grants and default window icon, together with the embedded pages.

#include "platform/result.hpp"
#include "shell/config.hpp"

namespace brevix {

// Built once at start by the process entry.
Result<shell::BuiltinContext> make_builtin_context();

// Which shell operations page script may call, and from which windows and pages.
shell::GrantTable access_grants();

// The icon of every window that sets none of its own; its pixels are read-only program data.
shell::RgbaImage default_window_icon();

}  // namespace brevix
