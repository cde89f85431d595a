// What a client of the running instance's channel sends: every request accepted is exactly
// the line a start would send for its token, and what is judged incomplete can still become
// a request (anything else is dropped at once rather than after the time-out).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/instance_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace instance = brevix::shell::instance;
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const auto request = instance::parse_request(received);
    if (request) {
        if (instance::encode_request(request->activation_token) != received)
            std::abort();
        return 0;
    }
    if (request.error() == instance::RequestProblem::incomplete) {
        if (received.size() >= instance::longest_request)
            std::abort();
        if (received.find('\n') != std::string_view::npos)
            std::abort();
        // Something still to come can make it a request: the rest of the word, the token, or
        // the line feed that ends it.
        std::string completed(received);
        completed += '\n';
        if (!std::string_view("present").starts_with(received) && received != "present " &&
            !instance::parse_request(completed)) {
            std::abort();
        }
    }
    return 0;
}
