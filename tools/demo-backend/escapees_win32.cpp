// BREVIX_DEMO_ESCAPE on Windows, and starting this program again in a role, which is how
// every descendant of the demo backend comes to be there.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "escapees.hpp"
#include "self_start_win32.hpp"

namespace demo::platform {

namespace {

constexpr DWORD sleep_milliseconds = 600'000;

// The API cuts a path that does not fit and returns the full buffer size, so a length below the
// size is the proof that all of it arrived. Otherwise the buffer doubles, 260 to 520 and so on. An
// empty result means the call failed.
std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The list lives in raw storage from operator new, so it must first be torn down by the API and
// then have its memory freed, in that order.
struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        ::DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};

[[noreturn]] void sleep_then_exit() {
    ::Sleep(sleep_milliseconds);
    std::_Exit(0);
}

// Starts `role` and waits for it to end, as a parent that leaves its child behind does.
void start_and_wait(const std::vector<std::string>& role, DWORD flags) {
    // The wait covers this one process, not what it started. The handle closes when `started` goes
    // out of scope.
    if (const auto started = start_self(role, nullptr, flags)) {
        (void)::WaitForSingleObject(started->get(), INFINITE);
    }
}

}  // namespace

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    // System messages end in a line break, which would split the text from the code appended
    // below. If the system has no text for the code, just " (os error N)" remains.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return utf8(message) + " (os error " + std::to_string(code) + ")";
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // The first call measures and the second fills. Passing the length explicitly keeps a
    // terminator out of the count, and empty text has returned above because the API rejects a
    // length of zero.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

std::wstring wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size);
    return result;
}

// Runs this same executable with `role` as its arguments and returns the process handle, or the
// system's error text. With `inherited` null the child inherits no handles; otherwise it gets that
// one alone, which must already be marked inheritable.
std::expected<OwnedHandle, std::string> start_self(const std::vector<std::string>& role,
                                                   HANDLE inherited, DWORD flags) {
    const std::wstring program = own_path();
    // The roles' arguments are plain words and numbers; only the path needs quotes.
    std::wstring command_line = L"\"" + program + L"\"";
    for (const auto& argument : role) {
        command_line += L" " + wide(argument);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // Empty standard handles: nothing of the backend's streams is held by its descendants.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>
        attributes;
    if (inherited != nullptr) {
        // The first call is expected to fail: it is there to report how many bytes a list with one
        // attribute needs.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
        if (!::InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
            ::operator delete(raw);
            return std::unexpected(error_text(::GetLastError()));
        }
        // Ownership passes here and not earlier, because the deleter tears the list down and that
        // is valid only once it has been initialized.
        attributes.reset(raw);
        // The list keeps the address of `inherited`, not its value, so the variable has to stay
        // alive until CreateProcessW has run. As a parameter of this function it does.
        if (!::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         &inherited, sizeof inherited, nullptr, nullptr)) {
            return std::unexpected(error_text(::GetLastError()));
        }
        startup.lpAttributeList = attributes.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                          inherited != nullptr ? TRUE : FALSE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &started)) {
        return std::unexpected(error_text(::GetLastError()));
    }
    ::CloseHandle(started.hThread);
    // The caller owns the process handle. Closing it does not end the process.
    return OwnedHandle(started.hProcess);
}

// Returns only when the first argument after the program name is not one of the roles here;
// otherwise the process lives out its role and exits inside this call. It therefore has to run
// before any work meant for the backend itself.
void live_as_escapee_if_asked(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) {
        return;
    }
    const std::string& role = arguments[1];
    const int count = arguments.size() > 2 ? std::atoi(arguments[2].c_str()) : 0;
    if (role == "--escapee") {
        sleep_then_exit();
    }
    if (role == "--escape-daemon") {
        // Away from the backend's process group and console; its parent, this process,
        // ends at once.
        (void)start_self({"--escapee"}, nullptr, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
        std::_Exit(0);
    }
    if (role == "--escape-chain") {
        // The count is the number of generations still to come: 2 starts 1 and exits, 1 starts 0
        // and exits, and 0 sleeps.
        if (count > 0) {
            (void)start_self({"--escape-chain", std::to_string(count - 1)}, nullptr,
                             shared_console);
            std::_Exit(0);
        }
        sleep_then_exit();
    }
    if (role == "--storm-leader") {
        // Starts at 1 because the leader is itself one of the `count` sleepers.
        for (int member = 1; member < count; ++member) {
            (void)start_self({"--escapee"}, nullptr, shared_console);
        }
        sleep_then_exit();
    }
}

}  // namespace demo::platform

namespace demo {

bool start_escapees(const EscapeMode& mode) {
    switch (mode.kind) {
        case EscapeMode::Kind::daemon:
            // Waiting for the middle process means that it has already exited when this returns,
            // so the daemon's parent is gone by then.
            platform::start_and_wait({"--escape-daemon"}, platform::shared_console);
            return true;
        case EscapeMode::Kind::chain:
            platform::start_and_wait({"--escape-chain", std::to_string(mode.count - 1)},
                                     platform::shared_console);
            return true;
        case EscapeMode::Kind::storm:
            // Leaders are not waited for, since they sleep as long as their members. A count of 25
            // starts one leader with 20 and one with 5.
            for (int placed = 0; placed < mode.count; placed += storm_group) {
                const int in_group = std::min(storm_group, mode.count - placed);
                (void)platform::start_self({"--storm-leader", std::to_string(in_group)}, nullptr,
                                           platform::shared_console);
            }
            return true;
        case EscapeMode::Kind::sigcont_storm:
            // Nothing on Windows stops a process for a continue signal to undo: taskkill /F and
            // the end of a job end processes at once.
            return false;
    }
    return false;
}

}  // namespace demo
