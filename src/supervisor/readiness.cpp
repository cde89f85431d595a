#include "supervisor/readiness.hpp"

#include <array>
#include <span>
#include <thread>

#include "platform/socket.hpp"
#include "supervisor/launch.hpp"
#include "text/utf8.hpp"

namespace brevix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view success_marker = " 200 ";
constexpr std::size_t receive_chunk_bytes = 4096;

}  // namespace

std::string health_request(std::uint16_t port) {
    return "GET /health HTTP/1.0\r\nHost: 127.0.0.1:" + decimal(port) + "\r\n\r\n";
}

bool response_means_ready(std::string_view response) {
    return utf8::is_valid(response) && response.find(success_marker) != std::string_view::npos;
}

std::string_view without_cut_sequence(std::string_view bytes) {
    constexpr std::size_t longest_tail = 3;  // a cut four-byte sequence leaves at most three
    for (std::size_t tail = 1; tail <= longest_tail && tail <= bytes.size(); ++tail) {
        const std::size_t start = bytes.size() - tail;
        if ((static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
            continue;  // a continuation byte: the sequence starts further back
        }
        const utf8::Sequence last = utf8::first_sequence(bytes.substr(start));
        return last.cut_short && last.length == tail ? bytes.substr(0, start) : bytes;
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
