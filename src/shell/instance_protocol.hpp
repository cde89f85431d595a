#pragma once
// What the running instance and a second start of the same user say to each other, and the
// decisions around it. Pure: the lock, the socket or pipe and the windows are elsewhere.
//
// A second start sends one line: "present", or "present " and the launch's activation token,
// then a line feed. The running instance answers "presented" once a window of its own is in
// front, or "ending" when it has none left to show (it is on its way out), each with a line
// feed, and closes the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brevix::shell::instance {

// Far beyond any real request; whatever is longer is not one.
inline constexpr std::size_t longest_request = 512;
inline constexpr std::size_t longest_activation_token = 256;
// How long a connected client may take to deliver its request before it is dropped.
inline constexpr std::chrono::milliseconds request_read_limit{1000};
// How long a second start keeps trying to hand over, or to become the instance, while the
// running one is busy or ending (the product's own stop and its children's end are each
// bounded by 5 s).
inline constexpr std::chrono::milliseconds hand_over_limit{10000};
// The pause between two attempts of a second start.
inline constexpr std::chrono::milliseconds retry_pause{50};

inline constexpr std::string_view presented_answer = "presented\n";
inline constexpr std::string_view ending_answer = "ending\n";

// The name of the lock, socket, mutex and pipe that make one instance per data folder: the
// product's name and a 64-bit digest of the folder's path, in hexadecimal. `data_folder` is
// as the platform spells it; where file names ignore case, the caller folds it first.
[[nodiscard]] std::string channel_name_for(std::string_view data_folder);

// The request of a second start. A token that could not travel in one line (empty, too long,
// blanks or control characters) is left out: the window then comes forward without it.
[[nodiscard]] std::string encode_request(std::string_view activation_token);

struct PresentRequest {
    std::string activation_token;  // empty when the launch had none
};

enum class RequestProblem {
    incomplete,  // no line feed yet, and still short enough to become a request
    invalid,     // not a request, or too long to be one: drop the client
};

// Judges what a client has sent so far.
[[nodiscard]] std::expected<PresentRequest, RequestProblem> parse_request(
    std::string_view received);

enum class Answer {
    presented,
    ending,
    none,  // nothing, or nothing that is an answer
};
[[nodiscard]] Answer parse_answer(std::string_view received);

// The window to bring to the front: the main window when there is one, else the splash.
[[nodiscard]] std::optional<std::string_view> window_to_present(bool main_exists,
                                                                bool splash_exists);

// The X server time carried by a startup-notification id ("..._TIME<decimal>"), which lets
// the window manager see the activation as the user's own.
[[nodiscard]] std::optional<std::uint32_t> startup_time_from_id(std::string_view id);

// Outcome of one attempt of a start that found the claim taken.
enum class HandOverOutcome {
    presented,    // the running instance brought its window forward
    ending,       // it refused: it is ending and will let go of the claim
    unreachable,  // nothing answered (not listening yet, gone, or busy past the limit)
};

enum class NextStep {
    end_handed_over,  // exit 0: the running instance took the start
    try_again,        // claim again after a short pause
    give_up,          // the running instance neither answers nor ends
};

[[nodiscard]] NextStep after_hand_over(HandOverOutcome outcome, bool time_left);

}  // namespace brevix::shell::instance
