#pragma once
// The claim that makes one running instance per web-view data folder, and the channel on
// which a later start of the same user reaches the instance that holds it.
//
// Linux: an flock'ed file and a Unix stream socket beside it, in XDG_RUNTIME_DIR when that is
// the user's own folder, else in the data folder itself. The lock dies with its owner, however
// it ends; the socket file is replaced only by the process that holds the lock.
// Windows: a named mutex in the session's namespace (ownership passes on when its owner dies)
// and a named pipe that only the current user may open.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brevix::platform {

// The platform's handles of a held claim; its definition is in the platform's own header
// (instance_claim_linux.hpp, instance_claim_win32.hpp), for the code that serves the channel.
struct InstanceClaimHandles;

class InstanceClaim {
public:
    explicit InstanceClaim(std::unique_ptr<InstanceClaimHandles> handles);
    InstanceClaim(InstanceClaim&&) noexcept;
    InstanceClaim& operator=(InstanceClaim&&) noexcept;
    // Letting go of the claim: the next start becomes the instance.
    ~InstanceClaim();

    [[nodiscard]] InstanceClaimHandles& handles() { return *handles_; }

private:
    std::unique_ptr<InstanceClaimHandles> handles_;
};

// Takes the claim `name` for `data_folder`, with the channel listening (requests queue until
// it is served). Nothing when a live process holds it. Fails when the place for it cannot
// be used (a folder that is not the user's own, no room for the files).
Result<std::optional<InstanceClaim>> try_claim_instance(const std::filesystem::path& data_folder,
                                                        std::string_view name);

// Sends `request` to the process that holds the claim and gives what it answered, up to and
// including the first line feed, or what came before the connection ended. Fails when no
// instance listens, the channel is busy, or nothing came by `deadline`. On Windows the
// instance is first allowed to take the foreground.
Result<std::string> ask_running_instance(const std::filesystem::path& data_folder,
                                         std::string_view name, std::string_view request,
                                         std::chrono::steady_clock::time_point deadline);

}  // namespace brevix::platform
