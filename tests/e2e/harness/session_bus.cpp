/*
 * Runs a dbus-daemon of its own and hands out the address it prints. The daemon's standard output
 * goes to a file that the constructor polls; each later question starts a dbus-send with that
 * address and reads its reply from a second file.
 */
#include "session_bus.hpp"

#include <stdexcept>

#include "wait.hpp"

namespace brevix::e2e {

SessionBus::SessionBus() {
    SpawnOptions bus;
    bus.program = "dbus-daemon";
    // With --nofork the spawned process stays the daemon itself, so its process id is the one to
    // end.
    bus.arguments = {"--session", "--nofork", "--print-address=1"};
    bus.stdout_path = dir_ / "address.txt";
    daemon_ = ChildProcess::spawn(bus);
    const auto address = poll_until(10s, [&]() -> std::optional<std::string> {
        std::string text = read_file(dir_ / "address.txt");
        // Without the final newline the address may be only half written.
        if (text.empty() || text.back() != '\n') {
            return std::nullopt;
        }
        text.pop_back();
        return text;
    });
    if (!address) {
        throw std::runtime_error("the session bus gave no address");
    }
    address_ = *address;
}

SessionBus::~SessionBus() {
    if (daemon_.started()) {
        daemon_.terminate();
    }
}

bool SessionBus::name_has_owner(const std::string& name) {
    SpawnOptions query;
    query.program = "dbus-send";
    query.arguments = {"--bus=" + address_,
                       "--print-reply",
                       "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner",
                       "string:" + name};
    query.stdout_path = dir_ / "query.txt";
    ChildProcess process = ChildProcess::spawn(query);
    process.wait_for(5s);
    // A refused or late query leaves no "boolean true" and counts as no owner.
    return read_file(dir_ / "query.txt").find("boolean true") != std::string::npos;
}

}  // namespace brevix::e2e
