/*
 * Holds the one state that stands for the browser process and plays a test's planned faults and
 * actions against the live controllers. read_test_plan parses both plans from environment
 * variables into that state; controller_created and first_navigation_completed turn them into
 * timed tasks. A task meant for one controller carries its id and looks it up when it runs, so a
 * controller that has gone by then is skipped. The plan has to be read before the first controller
 * is created, because the schedulers see only what is stored when they are called.
 */
#include "standin/browser.hpp"

#include <cstdio>
#include <string>

#include "platform/wide_text.hpp"
#include "standin/controller.hpp"
#include "standin/log.hpp"
#include "standin/uri_text.hpp"

namespace brevix::standin {

namespace {

// An unset variable and an empty one both give "". The call returns the length without the
// terminator when the value fits, but the size needed with it when it does not: 300 characters
// return 301, the buffer grows to 301 and the second call returns 300.
std::string environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        value.resize(length);
        length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    }
    // Still too long here means the value grew between the two calls; it counts as unset rather
    // than being cut short.
    if (length == 0 || length >= value.size()) {
        return "";
    }
    value.resize(length);
    return platform::from_wide(value);
}

// The open controller number `id`, if any.
ComPtr<Controller> find_controller(int id) {
    // The search covers live objects of other types too, so the cast has to succeed before the id
    // is compared.
    const auto found = find_live_where([id](LiveObject& object) {
        const auto* controller = dynamic_cast<Controller*>(&object);
        return controller != nullptr && controller->id() == id;
    });
    ComPtr<Controller> controller;
    if (auto* typed = dynamic_cast<Controller*>(found.Get())) {
        controller = typed;
    }
    return controller;
}

void exit_browser_process() {
    // Set before the controllers are told, so that a host calling back from its failure handler
    // already gets invalid_state from Controller::usable.
    browser().exited = true;
    for (const ComPtr<LiveObject>& object : all_live()) {
        if (auto* controller = dynamic_cast<Controller*>(object.Get())) {
            controller->browser_process_exited();
        }
    }
}

// "{port}" in an action's address is the port of the page the web view shows, which a test
// cannot know when it writes the plan (the backend chooses it).
std::wstring with_page_port(const std::string& address, const WebView& view) {
    std::string written = address;
    const auto target = loopback_http_target(platform::from_wide(view.source()));
    const std::string port = target ? std::to_string(target->port) : "";
    for (std::size_t at = written.find("{port}"); at != std::string::npos;
         at = written.find("{port}", at + port.size())) {
        written.replace(at, 6, port);
    }
    return platform::to_wide(written);
}

void play(const PlannedAction& action) {
    const ComPtr<Controller> controller = find_controller(action.controller);
    if (!controller) {
        return;
    }
    switch (action.kind) {
        case ActionKind::new_window: {
            // "URI WIDTHxHEIGHT" or "URI WIDTHxHEIGHT+LEFT+TOP": the features window.open gave.
            std::string address = action.argument;
            RequestedFeatures features;
            if (const auto space = address.rfind(' '); space != std::string::npos) {
                unsigned width = 0, height = 0, left = 0, top = 0;
                const std::string written = address.substr(space + 1);
                // "400x300+10+20" reads four numbers and sets size and position; "400x300" reads
                // two and sets the size alone. With three, the lone offset is ignored. Whatever
                // follows the last space is cut from the address, even if no number was read.
                const int read = std::sscanf(written.c_str(), "%ux%u+%u+%u", &width, &height,
                                             &left, &top);
                if (read >= 2) {
                    features.size = std::pair{width, height};
                }
                if (read == 4) {
                    features.position = std::pair{left, top};
                }
                address.resize(space);
            }
            controller->web_view().request_new_window(
                with_page_port(address, controller->web_view()), features);
            break;
        }
        case ActionKind::drop:
            controller->drop_file(action.argument);
            break;
        case ActionKind::web_message:
            controller->web_view().page_posts_message(platform::to_wide(action.argument));
            break;
        case ActionKind::unsaved:
            controller->web_view().page_has_unsaved_work(platform::to_wide(action.argument));
            break;
        case ActionKind::process_exit:
            controller->web_view().render_process_exited();
            break;
        case ActionKind::navigate:
            // The page's own navigation: a link the user follows.
            controller->web_view().navigate_to(
                with_page_port(action.argument, controller->web_view()), true);
            break;
    }
}

}  // namespace

BrowserProcess& browser() {
    // Never deleted, so no destructor runs at exit and late callers still find the state.
    static auto* process = new BrowserProcess;
    return *process;
}

HRESULT read_test_plan() {
    // The static makes the parsing run on the first call only; later calls return the same
    // outcome, even if the variables have changed.
    static const HRESULT outcome = [] {
        auto faults = parse_fault_plan(environment_variable(L"BREVIX_STANDIN_FAIL"));
        auto actions = parse_actions(environment_variable(L"BREVIX_STANDIN_ACT"));
        // A plan that parsed adds a null pointer, which the loop skips. Only the first error is
        // logged, and neither plan is stored unless both could be read.
        for (const Error* error :
             {faults ? nullptr : &faults.error(), actions ? nullptr : &actions.error()}) {
            if (error != nullptr) {
                write_log(LogLine("plan_error").text("message", error->message));
                return E_INVALIDARG;
            }
        }
        browser().faults = std::move(*faults);
        browser().actions = std::move(*actions);
        return S_OK;
    }();
    return outcome;
}

void browser_process_needed() {
    BrowserProcess& process = browser();
    if (!process.exited) {
        return;
    }
    process.exited = false;
    write_log(LogLine("browser_process_started"));
    // With the "once" fault the flag stays set, so controller_created plans no further exit for
    // the new process.
    if (!process.faults.browser_process_exits_once) {
        process.exit_scheduled = false;  // the new process ends as planned too
    }
}

void controller_created(int id) {
    BrowserProcess& process = browser();
    // The first controller starts the countdown; the flag keeps later ones from adding a second
    // exit.
    if (process.faults.browser_process_exit && !process.exit_scheduled) {
        process.exit_scheduled = true;
        post_after(*process.faults.browser_process_exit, &exit_browser_process);
    }
    if (const auto found = process.faults.render_process_exits.find(id);
        found != process.faults.render_process_exits.end()) {
        post_after(found->second, [id] {
            if (const ComPtr<Controller> controller = find_controller(id)) {
                controller->web_view().render_process_exited();
            }
        });
    }
}

// Each delay counts from this call, not from the action before: delays of 100 and 300 ms play at
// 100 and 300, not at 100 and 400. Earlier calls are not remembered, so a second call for the same
// id would play its actions again.
void first_navigation_completed(int id) {
    for (const PlannedAction& action : browser().actions) {
        if (action.controller == id) {
            post_after(action.delay, [action] { play(action); });
        }
    }
}

}  // namespace brevix::standin
