#pragma once
// What a page may use once its user has said so (notifications, the clipboard, microphone,
// camera, location...), and the user's answers kept per origin. Pure: the window shells read
// and write the file, and ask the user.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevix::shell {

enum class PermissionKind : std::uint8_t {
    notifications,
    clipboard_read,
    microphone,
    camera,
    screen,
    geolocation,
    device_info,  // the names of the microphones and cameras
};

enum class PermissionDecision : std::uint8_t { allow, deny };

// A request that nobody answers is denied after this long, as is one whose question the user
// closes without an answer: a page must not wait for ever, nor a question linger.
inline constexpr std::chrono::seconds permission_answer_limit{60};

// The key under which the decisions for `origin` ("http://127.0.0.1:43117") are kept. A
// loopback server of the program's own gets a new port at every start, so a loopback origin
// is kept without its port ("http://127.0.0.1"); any other keeps its port. Nothing for an
// address that is no origin of a host (no scheme, no host, an opaque origin).
[[nodiscard]] std::optional<std::string> permission_key(std::string_view origin);

// Whether `host` (as an origin spells it: "127.0.0.1", "localhost", "[::1]") is this machine.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Whether `origin` ("http://127.0.0.1:43117") is one of a loopback host, whatever its port.
[[nodiscard]] bool is_loopback_origin(std::string_view origin);

// The decisions kept, by key and kind.
class PermissionDecisions {
public:
    [[nodiscard]] std::optional<PermissionDecision> find(std::string_view key,
                                                         PermissionKind kind) const;
    void record(std::string key, PermissionKind kind, PermissionDecision decision);
    // Every decision on `kind`, by key.
    [[nodiscard]] std::vector<std::pair<std::string, PermissionDecision>> of_kind(
        PermissionKind kind) const;
    [[nodiscard]] bool empty() const { return decisions_.empty(); }

    // The file's text: a first line that names the format, then one line per decision,
    // "KEY TAB KIND TAB allow|deny", ordered so that the same decisions give the same bytes.
    [[nodiscard]] std::string to_text() const;
    // The decisions of a file's text. A file that is damaged anywhere (another first line, an
    // unknown kind or answer, a key that is not one) gives no decisions at all: a page is
    // then asked again rather than granted what a broken line may have said.
    [[nodiscard]] static PermissionDecisions from_text(std::string_view text);

    friend bool operator==(const PermissionDecisions&, const PermissionDecisions&) = default;

private:
    std::map<std::pair<std::string, PermissionKind>, PermissionDecision, std::less<>> decisions_;
};

// A decision that a web-view runtime keeps itself, per origin with its port (the Windows
// runtime does): the runtime's own number for the kind, which knows more kinds than this file.
struct KeptPermission {
    std::string origin;
    int kind = 0;
    PermissionDecision decision = PermissionDecision::deny;
};

// A change to ask of such a runtime: `origin`'s decision on `kind` becomes `decision`, or goes
// back to the runtime's default (asking) when there is none.
struct PermissionChange {
    std::string origin;
    int kind = 0;
    std::optional<PermissionDecision> decision;

    friend bool operator==(const PermissionChange&, const PermissionChange&) = default;
};

// What carries the decisions kept for earlier ports of a loopback `origin` (a local server's
// new one) over to it, in order: for each kind, `origin` first gets the earlier decision (unless it
// has one of its own; earlier ones that disagree give deny), then each earlier origin's is
// forgotten, so that the runtime keeps one set of decisions, not one more at every start.
// Nothing for an origin that is not loopback, nor for the decisions of any other origin.
[[nodiscard]] std::vector<PermissionChange> loopback_permission_carry(
    std::span<const KeptPermission> kept, std::string_view origin);

// The word a kind is written as in the file ("notifications", "clipboard-read", ...).
[[nodiscard]] std::string_view permission_kind_name(PermissionKind kind);
[[nodiscard]] std::optional<PermissionKind> permission_kind_named(std::string_view name);

// The file's name in the web views' data folder.
inline constexpr std::string_view permission_decisions_file = "permission-decisions";

}  // namespace brevix::shell
