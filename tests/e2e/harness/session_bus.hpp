#pragma once
// A D-Bus session bus of a test program's own, so that what the shell says on it (and the
// services the test starts on it) reach that program alone.

#include <optional>
#include <string>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace brevix::e2e {

class SessionBus {
public:
    // Starts dbus-daemon and waits for its address; throws std::runtime_error when it gives
    // none.
    SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // Ends the bus by its process id.
    ~SessionBus();

    // The value for DBUS_SESSION_BUS_ADDRESS.
    [[nodiscard]] const std::string& address() const { return address_; }
    // Whether some client holds the bus name `name` (a service that has come up).
    [[nodiscard]] bool name_has_owner(const std::string& name);

private:
    TempDir dir_{"brevix-bus"};
    ChildProcess daemon_;
    std::string address_;
};

}  // namespace brevix::e2e
