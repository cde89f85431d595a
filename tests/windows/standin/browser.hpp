#pragma once
// The stand-in's browser process: the state every environment, controller and web view of
// the process shares, and the faults and actions a test planned for it. Owner thread only.

#include <string>
#include <vector>

#include "standin/fault_plan.hpp"
#include "standin/sdk.hpp"

namespace brevix::standin {

struct BrowserProcess {
    FaultPlan faults;
    std::vector<PlannedAction> actions;
    // Lower-cased scheme names registered through the environment options.
    std::vector<std::string> custom_schemes;
    // The user data folder the environments of the process claimed (where the profile keeps
    // its permission decisions).
    std::wstring user_data_folder;
    int controllers_requested = 0;
    bool exited = false;
    bool exit_scheduled = false;
};

BrowserProcess& browser();

// Reads BREVIX_STANDIN_FAIL and BREVIX_STANDIN_ACT once; E_INVALIDARG (logged as plan_error)
// when either cannot be read.
HRESULT read_test_plan();

// A new environment needs a browser process: after the last one exited, a new one starts.
void browser_process_needed();

// Schedules the faults planned from controller `id`'s creation on.
void controller_created(int id);

// Schedules the actions planned for controller `id` once its first navigation has completed.
void first_navigation_completed(int id);

}  // namespace brevix::standin
