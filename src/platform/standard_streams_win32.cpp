#include "platform/standard_streams.hpp"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

namespace brevix::platform {

namespace {

constexpr DWORD longest_pipe_write_ms = 100;

// Whether a pipe write is still under way; a second one is dropped rather than queued.
std::atomic<bool> pipe_write_busy{false};

DWORD WINAPI write_to_pipe(void* raw) {
    const std::unique_ptr<std::string> bytes(static_cast<std::string*>(raw));
    DWORD written = 0;
    (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), bytes->data(),
                      static_cast<DWORD>(bytes->size()), &written, nullptr);
    pipe_write_busy = false;
    return 0;
}

}  // namespace

// A Windows process has no descriptor numbers that a file could take over: a GUI program
// simply has no standard handles, and nothing needs opening.
void ensure_standard_streams() noexcept {}

void keep_inherited_descriptors_from_children() noexcept {}

void write_standard_error(std::string_view bytes) noexcept {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE || bytes.empty()) {
        return;  // the usual case of a GUI program: nobody to tell
    }
    if (::GetFileType(error) != FILE_TYPE_PIPE) {
        // Files and consoles take a line without waiting on a reader.
        DWORD written = 0;
        (void)::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        return;
    }
    // A pipe blocks while it is full and nobody reads, and its mode cannot be changed without
    // changing it for the children that share it: the write goes to a thread of its own, and
    // the caller waits for it only briefly, so that a line written just before the process
    // ends still gets out.
    if (pipe_write_busy.exchange(true)) {
        return;
    }
    try {
        auto copy = std::make_unique<std::string>(bytes);
        HANDLE thread = ::CreateThread(nullptr, 64 * 1024, &write_to_pipe, copy.get(),
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            pipe_write_busy = false;
            return;
        }
        (void)copy.release();
        (void)::WaitForSingleObject(thread, longest_pipe_write_ms);
        ::CloseHandle(thread);
    } catch (...) {
        pipe_write_busy = false;
    }
}

}  // namespace brevix::platform
