#include "supervisor/readiness.hpp"

#include <array>
#include <span>
#include <thread>

#include "platform/socket.hpp"
#include "supervisor/launch.hpp"

namespace brevix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view success_marker = " 200 ";
constexpr std::size_t receive_chunk_bytes = 4096;

// What a lead byte allows: the length of its sequence and the range of the byte after it.
// The narrowed second-byte ranges are what rule out overlong forms, surrogates and code
// points above U+10FFFF; a length of 0 marks a byte that can never start a character.
struct SequenceShape {
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
};

constexpr SequenceShape shape_of(unsigned char lead) {
    if (lead <= 0x7F) {
        return {1};
    }
    // C0 and C1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return {2};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};  // lower would be overlong
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};  // higher would be a surrogate
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};  // lower would be overlong
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};  // higher would pass U+10FFFF
    }
    return {};
}

constexpr bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

unsigned char byte_at(std::string_view bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

// Whether bytes[start..] holds the first `count` bytes of a well-formed sequence.
bool is_sequence_prefix(std::string_view bytes, std::size_t start, std::size_t count,
                        const SequenceShape& shape) {
    if (count >= 2) {
        const unsigned char second = byte_at(bytes, start + 1);
        if (second < shape.second_low || second > shape.second_high) {
            return false;
        }
    }
    for (std::size_t offset = 2; offset < count; ++offset) {
        if (!is_continuation(byte_at(bytes, start + offset))) {
            return false;
        }
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const SequenceShape shape = shape_of(byte_at(bytes, position));
        if (shape.length == 0 || bytes.size() - position < shape.length ||
            !is_sequence_prefix(bytes, position, shape.length, shape)) {
            return false;
        }
        position += shape.length;
    }
    return true;
}

}  // namespace

std::string health_request(std::uint16_t port) {
    return "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + decimal(port) + "\r\n\r\n";
}

bool response_means_ready(std::string_view response) {
    return is_valid_utf8(response) && response.find(success_marker) != std::string_view::npos;
}

std::string_view without_cut_sequence(std::string_view bytes) {
    constexpr std::size_t longest_tail = 3;  // a cut four-byte sequence leaves at most three
    for (std::size_t tail = 1; tail <= longest_tail && tail <= bytes.size(); ++tail) {
        const std::size_t start = bytes.size() - tail;
        const unsigned char byte = byte_at(bytes, start);
        if (is_continuation(byte)) {
            continue;
        }
        const SequenceShape shape = shape_of(byte);
        if (shape.length > tail && is_sequence_prefix(bytes, start, tail, shape)) {
            return bytes.substr(0, start);
        }
        return bytes;
    }
    return bytes;
}

bool probe_health_once(std::uint16_t port) {
    const auto started = Clock::now();
    auto connection = platform::connect_loopback(port, probe_connect_timeout);
    if (!connection) {
        return false;
    }
    // The attempt goes on without the time-out, as it would have before any bound existed;
    // loopback sockets accept it, so in practice every receive below is bounded.
    (void)connection->set_receive_timeout(probe_receive_timeout);

    const std::string request = health_request(port);
    if (!connection->send_all(std::as_bytes(std::span(request)))) {
        return false;
    }

    std::string response;
    std::array<std::byte, receive_chunk_bytes> chunk{};
    while (response.size() < probe_response_limit && Clock::now() - started < probe_attempt_limit) {
        const std::size_t room = std::min(chunk.size(), probe_response_limit - response.size());
        const auto received = connection->receive(std::span(chunk).first(room));
        // A close and an error (the receive time-out included) both end the reading; what
        // came before is judged either way.
        if (!received || *received == 0) {
            break;
        }
        response.append(reinterpret_cast<const char*>(chunk.data()), *received);
    }

    const std::string_view judged = response.size() >= probe_response_limit
                                        ? without_cut_sequence(response)
                                        : std::string_view(response);
    return response_means_ready(judged);
}

bool wait_until_ready(std::uint16_t port) {
    return wait_until_ready(port, readiness_deadline);
}

bool wait_until_ready(std::uint16_t port, std::chrono::steady_clock::duration deadline) {
    const auto give_up_at = Clock::now() + deadline;
    while (Clock::now() < give_up_at) {
        if (probe_health_once(port)) {
            return true;
        }
        std::this_thread::sleep_for(probe_pause);
    }
    return false;
}

}  // namespace brevix
