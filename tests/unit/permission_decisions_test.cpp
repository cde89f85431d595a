// The kept answers to pages' permission requests: their keys and their file.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/permission_decisions.hpp"

namespace brevix::shell {
namespace {

TEST(PermissionDecisions, LoopbackOriginsAreKeptWithoutTheirPortOthersWithIt) {
    const struct {
        const char* origin;
        std::optional<std::string> key;
    } cases[] = {
        {"http://127.0.0.1:43117", "http://127.0.0.1"},
        {"http://127.0.0.1:80", "http://127.0.0.1"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1:43117/", "http://127.0.0.1"},
        {"HTTP://LocalHost:9000", "http://localhost"},
        {"http://127.1.2.3:9", "http://127.1.2.3"},
        {"http://[::1]:8080", "http://[::1]"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"https://example.com", "https://example.com"},
        {"http://127.0.0.1.example.com:81", "http://127.0.0.1.example.com:81"},
        {"http://[2001:db8::1]:81", "http://[2001:db8::1]:81"},
        // Not an origin of a host.
        {"", std::nullopt},
        {"127.0.0.1:80", std::nullopt},
        {"http://", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1:80x", std::nullopt},
        {"http://a b:80", std::nullopt},
        {"http://host/path", std::nullopt},
        {"http://[::1:80", std::nullopt},
        {"1http://host", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permission_key(c.origin), c.key) << c.origin;
    }
}

TEST(PermissionDecisions, LoopbackHostsAreOnlyThisMachine) {
    for (const char* host : {"127.0.0.1", "127.255.255.254", "localhost", "app.localhost", "[::1]"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "127.0.0", "127.0.0.1.", "127.0.0.256", "127.0.0.1.2",
                             "localhost.example", "::1", "[::2]", "", "127..0.1"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

TEST(PermissionDecisions, TheFileKeepsEveryDecisionInOneOrder) {
    PermissionDecisions decisions;
    decisions.record("http://127.0.0.1", PermissionKind::notifications, PermissionDecision::allow);
    decisions.record("http://127.0.0.1", PermissionKind::geolocation, PermissionDecision::deny);
    decisions.record("https://example.com:8443", PermissionKind::camera, PermissionDecision::allow);
    decisions.record("http://127.0.0.1", PermissionKind::geolocation, PermissionDecision::allow);

    const std::string text = decisions.to_text();
    EXPECT_EQ(text,
              "permission-decisions 1\n"
              "http://127.0.0.1\tnotifications\tallow\n"
              "http://127.0.0.1\tgeolocation\tallow\n"
              "https://example.com:8443\tcamera\tallow\n");
    EXPECT_EQ(PermissionDecisions::from_text(text), decisions);
    EXPECT_EQ(decisions.find("http://127.0.0.1", PermissionKind::geolocation),
              PermissionDecision::allow);
    EXPECT_EQ(decisions.find("http://127.0.0.1", PermissionKind::camera), std::nullopt);
    EXPECT_EQ(decisions.of_kind(PermissionKind::notifications).size(), 1U);

    for (const auto kind : {PermissionKind::notifications, PermissionKind::clipboard_read,
                            PermissionKind::microphone, PermissionKind::camera,
                            PermissionKind::screen, PermissionKind::geolocation,
                            PermissionKind::device_info}) {
        EXPECT_EQ(permission_kind_named(permission_kind_name(kind)), kind);
    }
    EXPECT_TRUE(PermissionDecisions::from_text("permission-decisions 1\n").empty());
}

TEST(PermissionDecisions, ADamagedFileGivesNoDecisions) {
    const std::string good = "http://127.0.0.1\tcamera\tallow\n";
    for (const std::string& text : {
             std::string(),
             "\n" + good,
             "permission-decisions 2\n" + good,
             "permission-decisions 1" + good,
             "permission-decisions 1\n" + good + "http://127.0.0.1\tcamera\tallow",  // cut short
             "permission-decisions 1\n" + good + "http://127.0.0.1\tcamera\tmaybe\n",
             "permission-decisions 1\n" + good + "http://127.0.0.1\tspeakers\tallow\n",
             "permission-decisions 1\n" + good + "http://127.0.0.1:4000\tcamera\tallow\n",
             "permission-decisions 1\n" + good + "http://127.0.0.1\tcamera\tallow\textra\n",
             "permission-decisions 1\n" + good + "http://127.0.0.1 camera allow\n",
             "permission-decisions 1\n" + good + "\n",
             std::string("permission-decisions 1\n\0\xff\n", 26),
         }) {
        EXPECT_TRUE(PermissionDecisions::from_text(text).empty()) << text;
    }
}

// A runtime that keeps decisions per origin with its port: what carries them to the backend's
// new port. Kinds are the runtime's numbers (4 notifications, 3 location, 2 camera).
TEST(PermissionDecisions, LoopbackDecisionsMoveToTheNewPortAndNothingElseMoves) {
    using enum PermissionDecision;
    const std::string now = "http://127.0.0.1:5000";
    const struct {
        const char* what;
        std::vector<KeptPermission> kept;
        std::string origin;
        std::vector<PermissionChange> changes;
    } cases[] = {
        {"nothing kept", {}, now, {}},
        {"an earlier port",
         {{"http://127.0.0.1:4000", 4, allow}, {"http://127.0.0.1:4000", 3, deny}},
         now,
         {{now, 3, deny},
          {"http://127.0.0.1:4000", 3, std::nullopt},
          {now, 4, allow},
          {"http://127.0.0.1:4000", 4, std::nullopt}}},
        {"another origin stays",
         {{"https://example.com", 2, allow},
          {"http://localhost:4000", 2, allow},
          {"https://127.0.0.1:4000", 2, allow}},
         now,
         {}},
        {"the new port's own decision wins",
         {{"http://127.0.0.1:4000", 4, allow}, {"http://127.0.0.1:5000/", 4, deny}},
         now,
         {{"http://127.0.0.1:4000", 4, std::nullopt}}},
        {"earlier ports that disagree give deny",
         {{"http://127.0.0.1:4000", 4, allow}, {"http://127.0.0.1:4001", 4, deny}},
         now,
         {{now, 4, deny},
          {"http://127.0.0.1:4000", 4, std::nullopt},
          {"http://127.0.0.1:4001", 4, std::nullopt}}},
        {"already carried", {{now, 4, allow}}, now, {}},
        {"a new origin that is not loopback",
         {{"https://example.com:4000", 4, allow}},
         "https://example.com:5000",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loopback_permission_carry(c.kept, c.origin), c.changes) << c.what;
    }
}

}  // namespace
}  // namespace brevix::shell
