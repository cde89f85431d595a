#pragma once
// The runtime asks a page's permission requests itself and keeps the answers per origin, with
// its port. A local server's port can be new at every start, so the decisions kept for its
// earlier ports are carried over to the new one, through the profile of the window's web view.

#include <string_view>

#include "shell/win32/webview2_win32.hpp"

namespace brevix::shell::win32 {

// Starts carrying the decisions the profile keeps for earlier ports of the loopback origin of
// `address` ("http://127.0.0.1:4000/...") over to that origin, and forgetting them there.
// Everything happens later, in the runtime's completions on the calling (UI) thread; a runtime
// without ICoreWebView2Profile4, or an address that is not loopback, carries nothing.
void carry_loopback_permissions(ICoreWebView2* web_view, std::string_view address);

}  // namespace brevix::shell::win32
