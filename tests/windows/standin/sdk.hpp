#pragma once
// The WebView2 SDK's interfaces as the stand-in implements them (the header made usable with
// mingw by the build, see cmake/windows_dependencies.cmake).

#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>
#include <webview2_uuids.hpp>

namespace brevix::standin {

using Microsoft::WRL::ComPtr;

// What the runtime answers once its browser process is gone or a controller is closed.
inline const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

}  // namespace brevix::standin
