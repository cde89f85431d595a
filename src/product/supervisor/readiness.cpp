#include "product/supervisor/readiness.hpp"

#include <array>
#include <span>

#include "platform/socket.hpp"
#include "product/supervisor/launch.hpp"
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
    const auto give_up_at = started + probe_attempt_limit;
    while (response.size() < probe_response_limit) {
        const std::size_t room = std::min(chunk.size(), probe_response_limit - response.size());
        const auto received = connection->receive(std::span(chunk).first(room), give_up_at);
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

Readiness wait_until_ready(std::uint16_t port, const BackendWatch& backend,
                           std::chrono::steady_clock::duration deadline) {
    const auto give_up_at = Clock::now() + deadline;
    const auto lost = [&]() -> std::optional<Readiness> {
        if (!backend.watch_lost) {
            return std::nullopt;
        }
        auto reason = backend.watch_lost();
        if (!reason) {
            return std::nullopt;
        }
        return Readiness{Readiness::Outcome::watch_lost, std::nullopt, std::move(*reason)};
    };
    while (Clock::now() < give_up_at) {
        if (auto exited = backend.wait_for_exit(std::chrono::milliseconds(0))) {
            return {Readiness::Outcome::backend_exited, exited, {}};
        }
        if (auto gone = lost()) {
            return *gone;
        }
        // An answer from a socket of another program would open the main window on that
        // program's page, and hand it the backend's cookies.
        if (probe_health_once(port) && backend.owns_listener()) {
            return {Readiness::Outcome::ready, std::nullopt, {}};
        }
        if (auto exited = backend.wait_for_exit(probe_pause)) {
            return {Readiness::Outcome::backend_exited, exited, {}};
        }
    }
    return {Readiness::Outcome::timed_out, std::nullopt, {}};
}

}  // namespace brevix
