#pragma once
// Which failed navigations of a window's own page mean that its server did not answer, as the
// web view reports them, and the reason shown for each on the window's failure page.

#include <optional>
#include <string_view>

#include "shell/win32/webview2_win32.hpp"

namespace brevix::shell::win32 {

// The reason, in the engine's plain words, when `status` says that the server could not be
// reached or stopped answering; nothing for every other outcome: a cancelled navigation (the
// user's, a newer navigation's, a cancel of ours), a certificate or a redirect that failed, and
// a download that took the navigation over (reported like an aborted connection, and told
// apart by its DownloadStarting first).
[[nodiscard]] std::optional<std::string_view> server_not_answering_reason(
    COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace brevix::shell::win32
