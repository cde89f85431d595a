/*
 * Turns messages into length-prefixed byte frames and back, so that both ends can find message
 * borders in a stream that keeps none. Sending encodes the whole frame first, then pushes it out
 * piece by piece. Receiving works on a buffer the caller fills: each call takes at most one
 * message off its front, so the caller repeats it until nothing comes back.
 */
#include "platform/keeper_protocol_linux.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace brevix::platform::keeper {

namespace {

// Both ends are the same program on the same machine, so the host's byte order is shared.
void append_u32(std::string& out, std::uint32_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

// Advances `in` past the number only on success; with fewer than four bytes left it stays as it
// was. The copy avoids a misaligned read.
std::optional<std::uint32_t> read_u32(std::string_view& in) {
    std::uint32_t value = 0;
    if (in.size() < sizeof value) {
        return std::nullopt;
    }
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return value;
}

bool known_kind(std::uint8_t kind) {
    switch (static_cast<MessageKind>(kind)) {
        case MessageKind::spawn:
        case MessageKind::end_tree:
        case MessageKind::spawned:
        case MessageKind::spawn_failed:
        case MessageKind::exited:
        case MessageKind::tree_ended:
            return true;
    }
    return false;
}

}  // namespace

// The leading length counts the body but not itself: kind `end_tree` with the one field "42" gives
// 1 + 4 + 4 + 2 = 11, so 15 bytes in all.
std::string encode(const Message& message) {
    std::string body;
    body += static_cast<char>(message.kind);
    append_u32(body, static_cast<std::uint32_t>(message.fields.size()));
    for (const std::string& field : message.fields) {
        append_u32(body, static_cast<std::uint32_t>(field.size()));
        body += field;
    }
    std::string framed;
    framed.reserve(sizeof(std::uint32_t) + body.size());
    append_u32(framed, static_cast<std::uint32_t>(body.size()));
    framed += body;
    return framed;
}

std::optional<int> send_message(int channel, const Message& message) {
    const std::string bytes = encode(message);
    std::string_view rest(bytes);
    while (!rest.empty()) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE instead of returning EPIPE. The
        // socket may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(channel, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return sent < 0 ? errno : EPIPE;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

Result<std::optional<Message>> take_message(std::string& buffer) {
    std::string_view rest(buffer);
    const auto length = read_u32(rest);
    if (!length) {
        return std::nullopt;
    }
    // Checked before waiting for the body, so an oversized length fails at once; ruling out zero
    // guarantees the kind byte read below.
    if (*length == 0 || *length > largest_message_bytes) {
        return fail("a message of the process keeper has an impossible length");
    }
    if (rest.size() < *length) {
        return std::nullopt;
    }
    std::string_view body = rest.substr(0, *length);
    const auto kind = static_cast<std::uint8_t>(body.front());
    body.remove_prefix(1);
    const auto count = read_u32(body);
    if (!known_kind(kind) || !count) {
        return fail("a message of the process keeper is malformed");
    }
    Message message{static_cast<MessageKind>(kind), {}};
    for (std::uint32_t index = 0; index < *count; ++index) {
        const auto field_length = read_u32(body);
        if (!field_length || body.size() < *field_length) {
            return fail("a message of the process keeper is malformed");
        }
        message.fields.emplace_back(body.substr(0, *field_length));
        body.remove_prefix(*field_length);
    }
    if (!body.empty()) {
        return fail("a message of the process keeper is malformed");
    }
    // Erased only after a full parse, so incomplete or malformed input leaves the buffer
    // unchanged.
    buffer.erase(0, sizeof(std::uint32_t) + *length);
    return message;
}

}  // namespace brevix::platform::keeper
