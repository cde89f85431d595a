#pragma once
// Starting this program again in a role, the Windows stand-in for fork (main.cpp's header
// comment lists the roles), and the UTF-8 / UTF-16 conversions at the system's boundary.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo::platform {

// Creation flags of a descendant that stays in the backend's console, as a forked process
// stays in its parent's session. A console of its own (CREATE_NO_WINDOW) would also start a
// console host process, which under Wine inherits the handles given to the descendant.
inline constexpr DWORD shared_console = 0;

std::string utf8(std::wstring_view text);
std::wstring wide(std::string_view text);
// The system's message for `code`, without its trailing line break, and the code.
std::string error_text(DWORD code);

// A handle with one owner.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.handle_, nullptr));
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    void reset(HANDLE handle = nullptr) {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Starts this program with `role` as its arguments and the creation `flags`, with empty
// standard handles. `inherited`, when given, is the one handle the copy inherits (it must be
// inheritable). Gives the new process's handle, or the system's text of the failure.
std::expected<OwnedHandle, std::string> start_self(const std::vector<std::string>& role,
                                                   HANDLE inherited, DWORD flags);

// Lives the role of BREVIX_DEMO_ESCAPE's descendants when the arguments name one, and never
// returns then.
void live_as_escapee_if_asked(const std::vector<std::string>& arguments);

}  // namespace demo::platform
