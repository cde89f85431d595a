/*
 * Decides by a named mutex which process is the instance, and carries requests to it over a named
 * pipe. try_claim_instance takes the mutex first and only then creates the pipe's first server
 * end, from the path and security text kept in the claim's handles. ask_running_instance is the
 * client side: it connects, writes the request and reads until a line feed, all as overlapped
 * operations that finish_pipe_operation completes or cancels under one shared deadline.
 */
#include "platform/instance_claim_win32.hpp"

#include <sddl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/error_text.hpp"
#include "platform/wide_text.hpp"

namespace brevix::platform {

namespace {

constexpr DWORD pipe_buffer_bytes = 1024;
// Reading stops once the answer holds this many bytes, but the last read may go past it: 63 bytes
// and then 64 more make 127 at most.
constexpr std::size_t longest_answer = 64;

// Keeps the error number beside the text, because ask_running_instance tells a closed pipe from a
// real failure by that code.
Error last_error(const std::string& what) {
    // Taken before os_error_text runs, whose own system calls may overwrite the thread's last
    // error.
    const DWORD error = ::GetLastError();
    return Error{static_cast<int>(error), what + ": " + os_error_text(static_cast<int>(error))};
}

// "D:P(A;;GA;;;<this user's SID>)": the user, and nobody else, not even administrators.
Result<std::wstring> user_only_security() {
    HANDLE token_handle = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
        return std::unexpected(last_error("cannot open the process's token"));
    }
    const UniqueWin32Handle token(token_handle);
    // The first call has no buffer and serves only to learn the size, since the SID that follows
    // the structure varies in length. The lower bound keeps room for a TOKEN_USER even if no size
    // came back.
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &size)) {
        return std::unexpected(last_error("cannot read the process's user"));
    }
    LPWSTR sid_text = nullptr;
    // The SID pointer leads into `buffer`, which must stay alive and unchanged until the text has
    // been made.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                  &sid_text)) {
        return std::unexpected(last_error("cannot spell the process's user"));
    }
    std::wstring security = L"D:P(A;;GA;;;" + std::wstring(sid_text) + L")";
    ::LocalFree(sid_text);
    return security;
}

// Frees a LocalAlloc'ed block at the end of the scope; copying is deleted because two owners would
// free the same block twice.
class LocalMemory {
public:
    explicit LocalMemory(void* memory) : memory_(memory) {}
    ~LocalMemory() { ::LocalFree(memory_); }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    [[nodiscard]] void* get() const { return memory_; }

private:
    void* memory_;
};

std::wstring pipe_path_for(std::string_view name) {
    return L"\\\\.\\pipe\\" + to_wide(name);
}

}  // namespace

InstanceClaim::InstanceClaim(std::unique_ptr<InstanceClaimHandles> handles)
    : handles_(std::move(handles)) {}
InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;
InstanceClaim& InstanceClaim::operator=(InstanceClaim&&) noexcept = default;
InstanceClaim::~InstanceClaim() {
    // A claim that was moved from has no handles and nothing to release. Windows lets only the
    // owning thread release a mutex, so a held claim must be destroyed on the thread that took it.
    if (handles_ && handles_->mutex) {
        ::ReleaseMutex(handles_->mutex.get());
    }
}

Result<DWORD> finish_pipe_operation(HANDLE handle, OVERLAPPED& overlapped,
                                    std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already past becomes a wait of 0, which still collects an operation that has
    // finished. Rounding up turns 0.3 ms left into 1 ms rather than 0.
    const DWORD wait = left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
    // Cancelling only asks for the end. The call below, with TRUE, blocks until the system has let
    // go of the OVERLAPPED and the data buffer; returning sooner would let it write into a stack
    // frame that is gone. An operation that completes just before the cancel still counts as a
    // success.
    if (::WaitForSingleObject(overlapped.hEvent, wait) != WAIT_OBJECT_0) {
        ::CancelIoEx(handle, &overlapped);
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) {
        return std::unexpected(last_error("the pipe operation did not complete"));
    }
    return moved;
}

UniqueWin32Handle create_instance_pipe(const InstanceClaimHandles& handles, bool first) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            handles.pipe_security.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return {};
    }
    // Holds the descriptor until CreateNamedPipeW has returned, since `attributes` merely points
    // to it.
    const LocalMemory descriptor_memory(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // With `first` set, creation fails if a pipe of this name already exists, so a new claim
    // cannot end up as one more server end of somebody else's pipe. Further ends of the same claim
    // must pass false.
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return UniqueWin32Handle(::CreateNamedPipeW(
        handles.pipe_path.c_str(), open_mode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, pipe_buffer_bytes, pipe_buffer_bytes, 0, &attributes));
}

// Only `name` selects the mutex and the pipe; the folder plays no part here, so a client must ask
// with the same name that was claimed.
Result<std::optional<InstanceClaim>> try_claim_instance(const std::filesystem::path&,
                                                        std::string_view name) {
    // The session's namespace: another user's session, or a service, has its own instance.
    const std::wstring mutex_name = L"Local\\" + to_wide(name);
    // Created without initial ownership, so a new mutex and an existing one are both taken by the
    // wait below.
    UniqueWin32Handle mutex(::CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (!mutex) {
        return std::unexpected(last_error("cannot open the instance mutex"));
    }
    // Abandoned: its owner ended without letting go, and the claim is now ours.
    const DWORD taken = ::WaitForSingleObject(mutex.get(), 0);
    if (taken == WAIT_TIMEOUT) {
        return std::optional<InstanceClaim>();
    }
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        return std::unexpected(last_error("cannot take the instance mutex"));
    }
    auto handles = std::make_unique<InstanceClaimHandles>();
    handles->mutex = std::move(mutex);
    auto security = user_only_security();
    if (!security) {
        return std::unexpected(security.error());
    }
    // Both texts must be in place before create_instance_pipe, which reads them from the handles.
    handles->pipe_security = std::move(*security);
    handles->pipe_path = pipe_path_for(name);
    handles->first_pipe = create_instance_pipe(*handles, true);
    if (!handles->first_pipe) {
        return std::unexpected(last_error("cannot create the instance pipe"));
    }
    return std::optional<InstanceClaim>(InstanceClaim(std::move(handles)));
}

Result<std::string> ask_running_instance(const std::filesystem::path&, std::string_view name,
                                         std::string_view request,
                                         std::chrono::steady_clock::time_point deadline) {
    const std::wstring path = pipe_path_for(name);
    UniqueWin32Handle pipe(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe) {
        // Not there yet, gone, or busy with another client (ERROR_PIPE_BUSY): tried again.
        return std::unexpected(last_error("cannot reach the running instance"));
    }
    // The instance brings its window forward in answer to us; the system lets it only when
    // the process the user started, this one, hands on its right to the foreground.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe.get(), &server)) {
        (void)::AllowSetForegroundWindow(server);
    }
    // Manual-reset, so that the signal seen by the wait in finish_pipe_operation is still set when
    // GetOverlappedResult looks.
    const UniqueWin32Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return std::unexpected(last_error("cannot create an event"));
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    // FALSE with ERROR_IO_PENDING is the normal start of an overlapped write; other errors mean
    // that nothing was started and there is nothing to wait for.
    if (!::WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), nullptr,
                     &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return std::unexpected(last_error("cannot send to the running instance"));
    }
    if (auto written = finish_pipe_operation(pipe.get(), overlapped, deadline); !written) {
        return std::unexpected(written.error());
    }
    std::string answer;
    while (!answer.ends_with('\n') && answer.size() < longest_answer) {
        std::array<char, longest_answer> buffer{};
        // Each read starts from a cleared structure and an unset event, or the previous
        // operation's result could pass for this one's.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        ::ResetEvent(event.get());
        if (!::ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr,
                        &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            // The pipe may be closed already when the read starts, or close while it is pending,
            // which shows up below. Both end the loop and give what has arrived so far, possibly
            // nothing.
            if (::GetLastError() == ERROR_BROKEN_PIPE) {
                break;
            }
            return std::unexpected(last_error("cannot read the running instance's answer"));
        }
        // The deadline is the same for every read, so an answer trickling in byte by byte cannot
        // extend the total wait.
        auto read = finish_pipe_operation(pipe.get(), overlapped, deadline);
        if (!read) {
            if (read.error().code == ERROR_BROKEN_PIPE) {
                break;  // the instance ended, or closed without a word
            }
            return std::unexpected(read.error());
        }
        answer.append(buffer.data(), *read);
    }
    return answer;
}

}  // namespace brevix::platform
