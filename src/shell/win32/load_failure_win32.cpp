/*
 * Sorts the web view's navigation error codes into those that mean the server did not answer, each
 * with its sentence, and all others, which give nothing.
 */
#include "shell/win32/load_failure_win32.hpp"

namespace brevix::shell::win32 {

std::optional<std::string_view> server_not_answering_reason(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
            // The sentences are string literals, so the returned view stays valid for the whole
            // run.
            return "Could not connect to the server (connection refused)";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
            return "The connection was aborted";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
            return "The connection was reset";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return "The network connection was lost";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return "The server did not answer in time";
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return "The server's name could not be resolved";
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
            return "The server could not be reached";
        // A status not listed above, such as COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
        // ends here and gives no reason.
        default:
            return std::nullopt;
    }
}

}  // namespace brevix::shell::win32
