#pragma once
// One running instance per user and web-view data folder. The claim is taken before anything
// else happens; a later start hands itself over to the instance that holds it and ends.

#include <filesystem>
#include <string_view>

#include "platform/instance_claim.hpp"
#include "platform/result.hpp"
#include "shell/app.hpp"

namespace brevix {

inline constexpr int handed_over_exit_status = 0;

// Takes the claim for `data_folder` and gives it to hold for the rest of the process's life.
// When another live instance holds it, asks that one to bring its window to the front and
// ends the process: status 0 with one diagnostic line once it did, status 1 with another when
// it neither answers nor ends within the hand-over limit. A running instance that is ending
// is waited for, and this process then becomes the instance. Fails when the claim's place
// cannot be used.
Result<platform::InstanceClaim> claim_or_hand_over(const std::filesystem::path& data_folder);

// Brings the application's live window to the front (the main window, else the splash);
// false when there is none. On the event-loop thread.
bool present_live_window(const shell::App& app, std::string_view activation_token);

}  // namespace brevix
