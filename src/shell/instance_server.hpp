#pragma once
// The running instance's side of the one-instance channel, served by the platform's window
// shell without ever blocking its event loop.

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/instance_claim.hpp"
#include "platform/result.hpp"
#include "shell/app.hpp"

namespace brevix::shell {

// The folder in which this user's web views keep their data: one instance runs per folder.
Result<std::filesystem::path> web_data_folder(std::string_view identifier);

// Called on the event-loop thread for each valid request of a later start; true when a
// window was brought to the front, false when there is none to show (the application is
// ending).
using PresentHandler = std::function<bool(const App&, std::string_view activation_token)>;

// Serves the claim's channel from now until the process ends: each client that sends a valid
// request in time gets the handler's outcome as its answer; garbage, an oversized message or
// a client that stays silent is dropped after at most a second. The claim must outlive the
// process's event loop (hold it where the process's entry never returns from).
Result<void> serve_instance_channel(const App& app, platform::InstanceClaim& claim,
                                    PresentHandler on_present);

}  // namespace brevix::shell
