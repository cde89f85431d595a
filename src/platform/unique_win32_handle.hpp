#pragma once
// Owners of the kernel handles of the Windows platform layer.

#include <windows.h>

#include "platform/unique_handle.hpp"

namespace brevix::platform {

// A kernel object handle. Functions that fail give either NULL or INVALID_HANDLE_VALUE,
// depending on the function; both mean "nothing held" here.
struct Win32HandleTraits {
    using handle_type = HANDLE;
    static handle_type invalid() noexcept { return nullptr; }
    static void release(handle_type handle) noexcept {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};

class UniqueWin32Handle : public UniqueHandle<Win32HandleTraits> {
public:
    UniqueWin32Handle() noexcept = default;
    explicit UniqueWin32Handle(HANDLE handle) noexcept
        : UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
};

}  // namespace brevix::platform
