// The pure parts of the keeper and of the listener check: the messages between the shell
// and the keeper, and the system tables they read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keeper_linux.hpp"
#include "platform/keeper_protocol_linux.hpp"
#include "platform/listener_owner_linux.hpp"
#include "platform/process_tree_linux.hpp"

namespace brevix::platform {
namespace {

using keeper::Message;
using keeper::MessageKind;

TEST(KeeperProtocol, MessagesArriveWholeHoweverTheBytesAreCut) {
    // The fields include an empty one and one with a NUL in its middle, and the last message has
    // none, so the encoding cannot rely on terminators. The explicit length 3 keeps the NUL and
    // the o behind it; built from the literal alone, the string would end after the t.
    const std::vector<Message> sent = {
        {MessageKind::spawn, {"/opt/app/bin", "", "2", "one", std::string("t\0o", 3), "A=b"}},
        {MessageKind::end_tree, {"4321"}},
        {MessageKind::exited, {"4321", "signalled", "9"}},
        {MessageKind::tree_ended, {}},
    };
    std::string stream;
    for (const auto& message : sent) {
        stream += keeper::encode(message);
    }
    // One byte at a time: every message comes out once it is complete, not before.
    std::string buffer;
    // take_message works on the buffer in place and removes the bytes of the message it hands out.
    // Its result has two layers: an error means malformed bytes, while success with nothing inside
    // means that more bytes are needed.
    std::vector<Message> received;
    for (const char byte : stream) {
        buffer += byte;
        auto message = keeper::take_message(buffer);
        ASSERT_TRUE(message) << message.error().message;
        if (*message) {
            received.push_back(std::move(**message));
        }
    }
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(buffer.empty());
}

// The offsets below reach straight into the encoded bytes, with the kind at index 4, so a change
// to the layout made by encode must be followed here.
TEST(KeeperProtocol, MalformedBytesAreRefused) {
    std::string unknown_kind = keeper::encode({MessageKind::spawned, {"1"}});
    unknown_kind[4] = '?';
    std::string field_past_the_end = keeper::encode({MessageKind::spawned, {"12345"}});
    field_past_the_end[9] = 50;  // the field claims more bytes than the message holds
    // This length must be refused from its four bytes alone. Treating it as a message still on its
    // way would be a success with nothing inside, and the reader would go on collecting bytes.
    const std::string impossible_length("\xFF\xFF\xFF\xFF", 4);
    // Each case is copied into a string of its own because take_message needs a buffer it can
    // change.
    for (std::string bytes : {unknown_kind, field_past_the_end, impossible_length}) {
        EXPECT_FALSE(keeper::take_message(bytes));
    }
}

// The trailing blank and newline add no entry, and a piece that is no number is dropped without
// losing those after it: 7 x 8 still gives 7 and 8.
TEST(KeeperChildren, ListIsBlankSeparatedNumbers) {
    EXPECT_EQ(proc::parse_children_list("12 345 6789 \n"), (std::vector<pid_t>{12, 345, 6789}));
    EXPECT_EQ(proc::parse_children_list(""), std::vector<pid_t>{});
    EXPECT_EQ(proc::parse_children_list("7 x 8"), (std::vector<pid_t>{7, 8}));
}

// As the kernel prints them on a little-endian machine; the heading and every socket that
// does not listen are passed over.
TEST(ListenerTable, ListeningSocketsWithTheirAddressClass) {
    const std::string ipv4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 "
        "111 1 0000000000000000 100 0 0 10 0\n"
        "   1: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 0 "
        "222 1 0000000000000000 100 0 0 10 0\n"
        "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000 0 "
        "333 1 0000000000000000 20 4 30 10 -1\n"
        "   3: 0200007F:0051 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 0 "
        "444 1 0000000000000000 100 0 0 10 0\n";
    EXPECT_EQ(proc::parse_tcp_listeners(ipv4, false),
              (std::vector<TcpListener>{{TcpListener::Address::loopback, 8080, 111},
                                        {TcpListener::Address::any, 80, 222},
                                        {TcpListener::Address::other, 81, 444}}));
    const std::string ipv6 =
        "  sl  local_address                         remote_address                        st\n"
        "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000 0 555 1 0000000000000000 100 0 0 10 0\n"
        "   1: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000 0 666 1 0000000000000000 100 0 0 10 0\n"
        "   2: 00000000000000000000000001000000:1F92 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1000 0 777 1 0000000000000000 100 0 0 10 0\n";
    EXPECT_EQ(proc::parse_tcp_listeners(ipv6, true),
              (std::vector<TcpListener>{{TcpListener::Address::any, 8080, 555},
                                        {TcpListener::Address::loopback, 8081, 666},
                                        {TcpListener::Address::other, 8082, 777}}));
}

TEST(ListenerTable, IPv4SocketsTakeTheConnectionBeforeIPv6Ones) {
    using enum TcpListener::Address;
    struct Case {
        const char* name;
        std::vector<TcpListener> ipv4;
        std::vector<TcpListener> ipv6;
        std::vector<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"loopback", {{loopback, 9000, 1}, {loopback, 9001, 2}}, {}, {1}},
        {"every address", {{any, 9000, 3}}, {{any, 9000, 4}}, {3}},
        {"reuse-port group", {{loopback, 9000, 5}, {loopback, 9000, 6}}, {}, {5, 6}},
        {"only IPv6 takes it", {{other, 9000, 7}}, {{any, 9000, 8}}, {8}},
        {"nothing", {{loopback, 9001, 9}}, {{other, 9000, 10}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loopback_listener_ids(c.ipv4, c.ipv6, 9000), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brevix::platform
