#include "product/single_instance.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/standard_streams.hpp"
#include "shell/builder.hpp"
#include "shell/instance_protocol.hpp"
#include "product/splash/failure_display.hpp"
#include "product/main_window/main_window.hpp"
#include "product/user_texts.hpp"

namespace brevix {

namespace {

namespace instance = shell::instance;

// What the launcher gave this start to pass on: the X11 startup-notification id, else the
// Wayland activation token.
std::string_view launch_activation_token() {
    for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

instance::HandOverOutcome hand_over(const std::filesystem::path& data_folder, std::string_view name,
                                    std::string_view request,
                                    std::chrono::steady_clock::time_point deadline) {
    const auto answer = platform::ask_running_instance(data_folder, name, request, deadline);
    if (!answer) {
        return instance::HandOverOutcome::unreachable;
    }
    switch (instance::parse_answer(*answer)) {
        case instance::Answer::presented:
            return instance::HandOverOutcome::presented;
        case instance::Answer::ending:
            return instance::HandOverOutcome::ending;
        case instance::Answer::none:
            break;
    }
    // Closed without a word: the instance ended while we asked.
    return instance::HandOverOutcome::unreachable;
}

[[noreturn]] void end_with(std::string_view message, int status) {
    platform::write_diagnostic(message);
    platform::close_diagnostics();
    shell::exit_process(status);
}

}  // namespace

Result<platform::InstanceClaim> claim_or_hand_over(const std::filesystem::path& data_folder) {
    const auto folder_text = data_folder.u8string();
    const std::string name = instance::channel_name_for(
        std::string_view(reinterpret_cast<const char*>(folder_text.data()), folder_text.size()));
    const std::string request = instance::encode_request(launch_activation_token());
    const auto deadline = std::chrono::steady_clock::now() + instance::hand_over_limit;
    for (;;) {
        auto claim = platform::try_claim_instance(data_folder, name);
        if (!claim) {
            return std::unexpected(claim.error());
        }
        if (*claim) {
            return std::move(**claim);
        }
        const auto outcome = hand_over(data_folder, name, request, deadline);
        const bool time_left = std::chrono::steady_clock::now() < deadline;
        switch (instance::after_hand_over(outcome, time_left)) {
            case instance::NextStep::end_handed_over:
                end_with(texts::already_running, handed_over_exit_status);
            case instance::NextStep::give_up:
                end_with(texts::running_instance_silent, failure_exit_code);
            case instance::NextStep::try_again:
                std::this_thread::sleep_for(instance::retry_pause);
                break;
        }
    }
}

bool present_live_window(const shell::App& app, std::string_view activation_token) {
    const auto label =
        instance::window_to_present(app.get_webview_window(main_window_label).has_value(),
                                    app.get_webview_window(splash_label).has_value());
    if (!label) {
        return false;
    }
    const auto window = app.get_webview_window(*label);
    return window && window->present(std::string(activation_token));
}

}  // namespace brevix
