#pragma once
// The window's own keys on Windows. The web view does a browser's keys itself (reload,
// history, find, print, zoom); what it leaves to the host, and the host takes here, is
// closing: Escape on a window that only waits to be sent away, Ctrl+W and Ctrl+Q elsewhere.

#include <windows.h>

#include "shell/browser_keys.hpp"

namespace brevix::shell::win32 {

// The window's name for a virtual-key code.
[[nodiscard]] Key key_for_virtual_key(UINT virtual_key);

// Whether a key pressed with these modifiers closes a window that answers `keys`.
[[nodiscard]] bool key_closes_window(UINT virtual_key, bool ctrl, bool shift, bool alt,
                                     WindowKeys keys);

// Whether a key pressed with these modifiers reloads the page of a window that answers `keys`
// (F5, Ctrl+R, and the reloads that bypass the cache).
[[nodiscard]] bool key_reloads_page(UINT virtual_key, bool ctrl, bool shift, bool alt,
                                    WindowKeys keys);

}  // namespace brevix::shell::win32
