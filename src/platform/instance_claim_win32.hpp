#pragma once
// The Windows handles of a held instance claim.

#include <string>

#include "platform/instance_claim.hpp"
#include "platform/unique_win32_handle.hpp"

namespace brevix::platform {

struct InstanceClaimHandles {
    UniqueWin32Handle mutex;       // owned by the thread that claimed it, the event loop's
    std::wstring pipe_path;        // \\.\pipe\<name>
    UniqueWin32Handle first_pipe;  // overlapped, waiting for its first client
    std::wstring pipe_security;    // the pipe's security descriptor (SDDL), for later instances
};

// Waits for an overlapped operation on `handle` until `deadline` and cancels it when time
// runs out. Gives the bytes moved, or the error that ended it.
Result<DWORD> finish_pipe_operation(HANDLE handle, OVERLAPPED& overlapped,
                                    std::chrono::steady_clock::time_point deadline);

// A new server end of the claim's pipe, overlapped, that only this user may open; nothing
// when it cannot be made.
UniqueWin32Handle create_instance_pipe(const InstanceClaimHandles& handles, bool first);

}  // namespace brevix::platform
