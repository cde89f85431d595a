#include "platform/thread.hpp"

#include <process.h>
#include <windows.h>

#include <memory>

#include "platform/error_text.hpp"
#include "platform/standard_streams.hpp"

namespace brevix::platform {

namespace {

using ThreadBody = std::move_only_function<void()>;

unsigned __stdcall run_thread_body(void* raw_body) {
    const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(raw_body));
    // The last line of defence: an exception leaving a thread would end the whole process
    // at once (std::terminate), past every promise its owner made. Bodies catch their own.
    try {
        (*body)();
    } catch (...) {
        write_diagnostic("a thread of the shell ended by an unexpected error");
    }
    return 0;
}

}  // namespace

Result<void> start_detached_thread(std::move_only_function<void()> body, std::size_t stack_bytes) {
    auto owned_body = std::make_unique<ThreadBody>(std::move(body));
    // _beginthreadex rather than CreateThread: the C runtime's per-thread state is set up.
    // The size is the stack's reservation, as a POSIX stack size is.
    const std::uintptr_t thread =
        ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_thread_body,
                         owned_body.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        // The C runtime keeps the system's error code of a failed start in _doserrno.
        const int error = static_cast<int>(_doserrno);
        return fail(os_error_text(error), error);
    }
    // The thread owns the body from here on, and nobody waits for it.
    (void)owned_body.release();
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return {};
}

}  // namespace brevix::platform
