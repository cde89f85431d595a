#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// Checked between receives, so one attempt may run over by at most one probe_receive_timeout.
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
// Returns within probe_attempt_limit + probe_receive_timeout, the connect included, once the
// receive time-out could be set on the connection.
bool probe_health_once(std::uint16_t port);

// Asks /health until it answers ready or the deadline has passed. Runs on the supervisor
// thread.
bool wait_until_ready(std::uint16_t port);

// The same with another deadline, counted from the call. The deadline is tested only before
// an attempt: an attempt begun in time that succeeds after the deadline still counts.
bool wait_until_ready(std::uint16_t port, std::chrono::steady_clock::duration deadline);

}  // namespace brevix
