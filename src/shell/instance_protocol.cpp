/*
 * Builds and reads the one-line request and its answers, and decides what follows from them. What
 * encode_request writes, parse_request accepts, because both put the token through
 * token_can_travel. No function keeps state between calls, so parse_request can judge the same
 * growing buffer again after each read.
 */
#include "shell/instance_protocol.hpp"

#include <charconv>

namespace brevix::shell::instance {

namespace {

constexpr std::string_view request_word = "present";

bool token_can_travel(std::string_view token) {
    if (token.empty() || token.size() > longest_activation_token) {
        return false;
    }
    for (const char c : token) {
        // Visible ASCII only: no blank that would split the line, no control character.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string channel_name_for(std::string_view data_folder) {
    // FNV-1a: short, stable across builds and platforms, and enough to keep folders apart.
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    for (const char c : data_folder) {
        // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
        // same folder would get another name there.
        digest ^= static_cast<unsigned char>(c);
        digest *= 0x100000001b3ULL;
    }
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string name = "brevix-";
    // Highest four bits first, leading zeros kept: 16 digits, so the name has 23 characters for
    // every folder.
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += hex_digits[(digest >> shift) & 0xFU];
    }
    return name;
}

std::string encode_request(std::string_view activation_token) {
    std::string request(request_word);
    if (token_can_travel(activation_token)) {
        request += ' ';
        request += activation_token;
    }
    request += '\n';
    return request;
}

std::expected<PresentRequest, RequestProblem> parse_request(std::string_view received) {
    const auto line_end = received.find('\n');
    if (line_end == std::string_view::npos) {
        // A line feed arriving next would sit at index 512 or later, which the length check below
        // refuses as well.
        if (received.size() >= longest_request) {
            return std::unexpected(RequestProblem::invalid);
        }
        // What cannot become a request is dropped now, not after the time-out.
        if (received.size() <= request_word.size()) {
            // "pres" may still grow into a request and "prex" cannot. An empty buffer counts as a
            // beginning too.
            return request_word.starts_with(received) ? std::unexpected(RequestProblem::incomplete)
                                                      : std::unexpected(RequestProblem::invalid);
        }
        // At least 8 bytes are here, so index 7 exists and substr(8) cannot throw. "present " with
        // nothing after it is still incomplete, while a 257th token character is refused without
        // waiting for the line feed.
        const std::string_view token_so_far = received.substr(request_word.size() + 1);
        if (!received.starts_with(request_word) || received[request_word.size()] != ' ' ||
            (!token_so_far.empty() && !token_can_travel(token_so_far))) {
            return std::unexpected(RequestProblem::invalid);
        }
        return std::unexpected(RequestProblem::incomplete);
    }
    // One line, and nothing after it.
    if (line_end + 1 != received.size() || line_end >= longest_request) {
        return std::unexpected(RequestProblem::invalid);
    }
    std::string_view line = received.substr(0, line_end);
    if (!line.starts_with(request_word)) {
        return std::unexpected(RequestProblem::invalid);
    }
    line.remove_prefix(request_word.size());
    if (line.empty()) {
        return PresentRequest{};
    }
    if (line.front() != ' ') {
        return std::unexpected(RequestProblem::invalid);
    }
    line.remove_prefix(1);
    // Also refuses "present \n": the blank announces a token, and an empty one does not pass.
    if (!token_can_travel(line)) {
        return std::unexpected(RequestProblem::invalid);
    }
    return PresentRequest{std::string(line)};
}

// Compares the whole text, so an answer cut short or lacking its line feed gives none.
Answer parse_answer(std::string_view received) {
    if (received == presented_answer) {
        return Answer::presented;
    }
    if (received == ending_answer) {
        return Answer::ending;
    }
    return Answer::none;
}

std::optional<std::string_view> window_to_present(bool main_exists, bool splash_exists) {
    if (main_exists) {
        return "main";
    }
    if (splash_exists) {
        return "splash";
    }
    return std::nullopt;
}

std::optional<std::uint32_t> startup_time_from_id(std::string_view id) {
    constexpr std::string_view marker = "_TIME";
    // Searches from the end, since the text before the time may itself contain the marker.
    const auto at = id.rfind(marker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = id.substr(at + marker.size());
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    // The number must fill the rest of the id: "_TIME12x" stops early and "_TIME4294967296"
    // overflows 32 bits, so both give nothing.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return time;
}

// Success counts even when the time is up; both other outcomes lead to another attempt while time
// is left.
NextStep after_hand_over(HandOverOutcome outcome, bool time_left) {
    if (outcome == HandOverOutcome::presented) {
        return NextStep::end_handed_over;
    }
    return time_left ? NextStep::try_again : NextStep::give_up;
}

}  // namespace brevix::shell::instance
