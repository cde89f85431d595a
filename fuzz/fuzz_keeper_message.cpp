// The framing of the messages between the shell and its keeper, on arbitrary bytes as they
// may arrive in pieces: it takes whole messages off the front and nothing else, leaves an
// incomplete one where it is, and every message it takes encodes back to the bytes it came
// from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/keeper_protocol_linux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix::platform::keeper;
    std::string buffer(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const std::string before = buffer;
        auto taken = take_message(buffer);
        if (!taken) return 0;  // the peer is not trusted any further
        if (!*taken) {
            if (buffer != before) std::abort();
            return 0;
        }
        const std::string encoded = encode(**taken);
        if (before.compare(0, encoded.size(), encoded) != 0 ||
            buffer != before.substr(encoded.size())) {
            std::abort();
        }
    }
}
