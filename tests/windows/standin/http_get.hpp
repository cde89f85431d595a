#pragma once
// A real HTTP/1.1 GET to a loopback address, made on a thread of its own so that the owner
// thread's message loop goes on meanwhile.

#include <functional>
#include <optional>
#include <string>

#include "standin/sdk.hpp"
#include "standin/uri_text.hpp"

namespace brevix::standin {

struct HttpOutcome {
    int status = 0;  // 0: no response
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    std::optional<std::string> location;  // a redirect's Location header
};

// `answered` is posted to the owner thread when the response has been read to its end (or
// the connection failed).
void get_in_background(LoopbackHttpTarget target, std::function<void(HttpOutcome)> answered);

}  // namespace brevix::standin
