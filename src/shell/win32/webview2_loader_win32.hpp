#pragma once
// WebView2Loader.dll, loaded from the folder of the program's own executable by its full path:
// a search path could pick up a planted copy, and loading it ourselves lets a missing file be
// told apart from a missing runtime.

#include <filesystem>

#include "platform/result.hpp"
#include "shell/win32/webview2_win32.hpp"

namespace brevix::shell::win32 {

inline constexpr const wchar_t* webview2_loader_file = L"WebView2Loader.dll";

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct WebView2Loader {
    CreateEnvironmentFunction create_environment = nullptr;
};

// Loads the DLL from `folder` for the rest of the process's life.
Result<WebView2Loader> load_webview2_loader(const std::filesystem::path& folder);

}  // namespace brevix::shell::win32
