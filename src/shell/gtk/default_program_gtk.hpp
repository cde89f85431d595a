#pragma once
// Addresses and files handed to the desktop's default program for them.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

namespace brevix::shell::gtk {

// Runs on the event loop with the system's reason when no program could be started.
using LaunchFailed = std::move_only_function<void(std::string_view reason)>;

// Hands `uri` to its default program without waiting for it; GIO passes it as one argument
// of its own, never through a shell. `context` (may be null) lets the desktop show start-up
// feedback on the right screen.
void open_with_default_program(const std::string& uri, GAppLaunchContext* context,
                               LaunchFailed on_failure);

}  // namespace brevix::shell::gtk
