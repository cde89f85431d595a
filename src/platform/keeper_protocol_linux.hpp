#pragma once
// The messages between the shell and its keeper process (see process.hpp), over a stream
// socket pair: a length-prefixed kind byte and a list of byte strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace brevix::platform::keeper {

enum class MessageKind : std::uint8_t {
    // shell -> keeper
    spawn = 'S',     // program, working directory, argument count, arguments..., environment...
    end_tree = 'E',  // root pid
    // keeper -> shell
    spawned = 'P',       // pid (the holder's), isolation (isolation_name)
    spawn_failed = 'F',  // errno
    exited = 'X',      // pid, "exited" or "signalled", code (the program's, once its tree is gone)
    tree_ended = 'D',  // root pid, "1" when nothing of the tree is left alive, else "0"
};

struct Message {
    MessageKind kind{};
    std::vector<std::string> fields;

    friend bool operator==(const Message&, const Message&) = default;
};

// Far above any environment and command line the system itself accepts.
inline constexpr std::size_t largest_message_bytes = std::size_t{64} << 20;

std::string encode(const Message& message);

// Sends the encoded message whole on the stream socket `channel`; the error number when the
// peer cannot take it (it has gone).
std::optional<int> send_message(int channel, const Message& message);

// Takes the first whole message off the front of `buffer`: nothing while it is still
// incomplete, an error when the bytes cannot be a message (the peer is then not to be
// trusted any further).
Result<std::optional<Message>> take_message(std::string& buffer);

}  // namespace brevix::platform::keeper
