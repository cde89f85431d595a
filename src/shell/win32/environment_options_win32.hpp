#pragma once
// The options the web-view environment is created with: our own implementation of the SDK's
// options object, which mingw cannot build from the SDK's helper header.

#include <string>

#include "shell/win32/webview2_win32.hpp"

namespace brevix::shell::win32 {

// Options that register `scheme` ("brevix") as a secure scheme with an authority
// ("brevix://localhost/loading.html"), whose requests the shell answers itself.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& scheme);

}  // namespace brevix::shell::win32
