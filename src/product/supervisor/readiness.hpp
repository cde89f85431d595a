#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace brevix {

inline constexpr std::chrono::seconds readiness_deadline{90};
inline constexpr std::chrono::milliseconds probe_pause{400};
inline constexpr std::chrono::milliseconds probe_receive_timeout{2000};

// Bounds of one probe attempt. Without them a port whose listener never takes connections, a
// backend that drips its answer a byte at a time, or one that streams without end would hold
// a single attempt, and with it the readiness deadline, for as long as it liked. They are far above
// anything a healthy backend needs: its short answer arrives in milliseconds, and a 200 answer on a
// connection left open is judged after probe_receive_timeout, well inside the attempt limit.
//
// A loopback connect is accepted or refused at once; only a full accept queue makes it wait.
inline constexpr std::chrono::milliseconds probe_connect_timeout{3000};
// The whole attempt, the connect included; no receive waits past it.
inline constexpr std::chrono::milliseconds probe_attempt_limit{10000};
// Reading stops here and what came so far is judged.
inline constexpr std::size_t probe_response_limit = std::size_t{1} << 20;

// "GET /health HTTP/1.0\r\nHost: 127.0.0.1:<port>\r\n\r\n"
std::string health_request(std::uint16_t port);

// Ready when the whole response is valid UTF-8 and contains " 200 " anywhere.
bool response_means_ready(std::string_view response);

// `bytes` without a multi-byte UTF-8 sequence that was cut off at its end; used on a
// response that the probe stopped reading at probe_response_limit, where an incomplete
// last character is the probe's doing, not the backend's. Anything else stays as it is.
std::string_view without_cut_sequence(std::string_view bytes);

// One attempt: connects to 127.0.0.1:`port`, sends health_request and judges the answer.
// Returns within probe_attempt_limit, whatever signals arrive meanwhile.
bool probe_health_once(std::uint16_t port);

// What the probe watches besides the port.
struct BackendWatch {
    // The backend's exit status once it has ended, waiting at most the given time for that.
    std::function<std::optional<platform::ExitStatus>(std::chrono::milliseconds)> wait_for_exit;
    // Whether the socket that answered on the port is the backend's own, and not another
    // program's that took the port first.
    std::function<bool()> owns_listener;
    // Why the backend can no longer be watched (what kept its processes has gone), once
    // that has happened; nothing until then, and always nothing when not given.
    std::function<std::optional<std::string>()> watch_lost;
};

struct Readiness {
    enum class Outcome { ready, timed_out, backend_exited, watch_lost };
    Outcome outcome = Outcome::timed_out;
    std::optional<platform::ExitStatus> exit_status;  // with backend_exited
    std::string watch_lost_reason;                    // with watch_lost
};

// Asks /health until it answers ready from the backend's own socket, the backend ends, or
// the deadline has passed. The deadline is tested only before an attempt: an attempt begun in
// time that succeeds after the deadline still counts. The pause between attempts ends early
// when the backend does. Runs on the supervisor thread.
Readiness wait_until_ready(std::uint16_t port, const BackendWatch& backend,
                           std::chrono::steady_clock::duration deadline = readiness_deadline);

}  // namespace brevix
