#pragma once
// What a test asks of the stand-in through its environment: the faults to inject
// (BREVIX_STANDIN_FAIL) and the user actions to play (BREVIX_STANDIN_ACT). Pure parsing.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brevix::standin {

using Milliseconds = std::chrono::milliseconds;

struct FaultPlan {
    // CreateCoreWebView2EnvironmentWithOptions returns this at once.
    std::optional<std::uint32_t> environment_call;
    // The environment's completion handler gets this and no environment.
    std::optional<std::uint32_t> environment_handler;
    // Controller number (from 1) -> the HRESULT its creation completes with.
    std::map<int, std::uint32_t> controller_failures;
    // After the first controller of each browser process exists: that process exits (a new
    // environment starts a new one). With browser_process_once, only the first process.
    std::optional<Milliseconds> browser_process_exit;
    bool browser_process_exits_once = false;
    // The browser process outlives this process by so long, holding the data folder: the next
    // process's environments fail with 0x800700AA for that long after its first try.
    std::optional<Milliseconds> linger;
    // A beforeunload answered with "stay" ends the navigation without NavigationCompleted.
    bool stay_without_completion = false;
    // Controller number -> after that controller exists: its render process exits.
    std::map<int, Milliseconds> render_process_exits;
};

enum class ActionKind { new_window, drop, unsaved, web_message, navigate, process_exit };

// Played `delay` after controller `controller`'s first completed navigation.
struct PlannedAction {
    ActionKind kind = ActionKind::new_window;
    int controller = 0;
    // The address opened or navigated to, the path dropped, the text the page's beforeunload
    // returns, or the JSON the page posts to the host.
    std::string argument;
    Milliseconds delay{0};

    bool operator==(const PlannedAction&) const = default;
};

// "environment_call=0x80004005,controller2=0x8007139f,render_process1@500,linger@300,
// stay_silent"; empty: no faults.
Result<FaultPlan> parse_fault_plan(std::string_view text);

// "new_window2=http://127.0.0.1:8080/x@300,drop2=C:\\a.txt@100,unsaved2=draft@0,
// web_message2={"call":"x"}@0"; empty: no actions. The delay follows the last "@", so an
// address may hold "@" but no ",".
Result<std::vector<PlannedAction>> parse_actions(std::string_view text);

}  // namespace brevix::standin
