#include "standin/http_get.hpp"

#include <winsock2.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "platform/socket.hpp"
#include "standin/ui_thread.hpp"

namespace brevix::standin {

namespace {

constexpr auto connect_timeout = std::chrono::seconds(5);
constexpr auto response_timeout = std::chrono::seconds(30);
// Enough to tell that the page came; the rest of a longer body is not waited for.
constexpr std::size_t largest_response = 16 * 1024 * 1024;

HttpOutcome fetch(const LoopbackHttpTarget& target) {
    auto connection = platform::connect_loopback(target.port, connect_timeout);
    if (!connection) {
        const bool refused = connection.error().code == WSAECONNREFUSED;
        return {0,
                refused ? COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT
                        : COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT,
                std::nullopt};
    }
    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                                "\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n"
                                "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) "
                                "BrevixStandin/1.0\r\nConnection: close\r\n\r\n";
    if (!connection->send_all(std::as_bytes(std::span(request.data(), request.size())))) {
        return {0, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, std::nullopt};
    }
    const auto give_up_at = std::chrono::steady_clock::now() + response_timeout;
    std::string response;
    std::array<std::byte, 16384> buffer{};
    bool reset = false;
    while (response.size() < largest_response) {
        auto received = connection->receive(buffer, give_up_at);
        if (!received) {
            reset = true;
            break;
        }
        if (*received == 0) {
            break;
        }
        response.append(reinterpret_cast<const char*>(buffer.data()), *received);
    }
    const auto status = http_status(response);
    if (!status) {
        return {0,
                reset ? COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET
                      : COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE,
                std::nullopt};
    }
    return {*status, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http_header(response, "Location")};
}

}  // namespace

void get_in_background(LoopbackHttpTarget target, std::function<void(HttpOutcome)> answered) {
    // Detached: a process that ends meanwhile takes the thread with it.
    std::thread([target = std::move(target), answered = std::move(answered)] {
        const HttpOutcome outcome = fetch(target);
        post([answered, outcome] { answered(outcome); });
    }).detach();
}

}  // namespace brevix::standin
