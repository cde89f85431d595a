#pragma once
// The holder: the process the keeper starts each program under (see keeper_linux.hpp). It is
// the first process of the program's own PID namespace where the system allows one, else a
// child subreaper; either way everything the program leaves behind ends up with it, so it
// ends only once nothing of the program's tree is left, and it dies with the keeper.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/keeper_linux.hpp"
#include "platform/unique_fd.hpp"

namespace brevix::platform::keeper {

// A program as the shell asked for it.
struct SpawnRequest {
    std::string program;
    std::string working_directory;
    std::vector<std::string> arguments;  // argv[1..]
    std::vector<std::string> environment;
};

// What a holder tells the keeper through its report pipe, in that order: how the start went
// (0 or an error number), then, once it has ended, how the started program ended.
struct HolderReport {
    enum Kind : std::int32_t { started = 0, exited = 1, signalled = 2, isolation_refused = 3 };
    std::int32_t kind = started;
    std::int32_t code = 0;
};

// The next report on `report`; none at its end (the holder has gone) or on a short read.
std::optional<HolderReport> read_report(int report) noexcept;

struct StartedHolder {
    pid_t pid = 0;
    UniqueFd report;
};

struct HolderFailure {
    int error = 0;
    bool isolation_refused = false;  // the system would not give the holder its namespaces
};

// Starts a holder for `request` with `isolation`, the keeper being held by `keeper_pidfd`:
// once the program runs, its pid and report pipe; else why not, the holder reaped. Only for
// a process of one thread, since the child goes on running ordinary code after the fork.
std::expected<StartedHolder, HolderFailure> start_holder(SpawnRequest& request, Isolation isolation,
                                                         int keeper_pidfd);

}  // namespace brevix::platform::keeper
