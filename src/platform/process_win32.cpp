#include "platform/process.hpp"

#include <winsock2.h>
// After winsock2.h, which must come first.
#include <windows.h>
// After windows.h and winsock2.h, which they need.
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/loopback_listeners.hpp"
#include "platform/unique_win32_handle.hpp"
#include "platform/wide_text.hpp"

namespace brevix::platform {

// The handles of a started child: its process and primary thread, and the job that holds it
// and everything it starts. Closing the job's last handle ends them all.
struct ChildProcess::State {
    std::uint32_t id = 0;
    UniqueWin32Handle process;
    UniqueWin32Handle thread;
    UniqueWin32Handle job;
    std::optional<ExitStatus> exit_status;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long the stop waits for taskkill, and then for the job to be empty. Both are far
// beyond what a healthy system needs; they only keep a hung system from hanging the shell.
constexpr std::chrono::milliseconds taskkill_bound{10'000};
constexpr std::chrono::milliseconds job_empty_bound{5'000};
constexpr std::chrono::milliseconds job_poll_interval{10};

std::unexpected<Error> last_error_failure(std::string_view what = {}) {
    const int error = last_os_error();
    std::string message = what.empty() ? std::string() : std::string(what) + ": ";
    return fail(message + os_error_text(error), error);
}

// A job that ends every process in it once its last handle closes, and lets none break away:
// whatever a child starts stays in it too.
Result<UniqueWin32Handle> create_kill_on_close_job() {
    UniqueWin32Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return last_error_failure("creating a job object failed");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        return last_error_failure("limiting the job object failed");
    }
    return job;
}

// Inheritable copies of the shell's standard handles, in order, each either a handle or
// NULL when the shell has none there (a GUI program started without them). Copies, so that
// the shell's own handles keep their inheritance flag and no other spawn can pick them up.
struct InheritedStandardHandles {
    std::array<UniqueWin32Handle, 3> copies;

    static InheritedStandardHandles of_this_process() {
        InheritedStandardHandles handles;
        constexpr std::array<DWORD, 3> which{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (std::size_t index = 0; index < which.size(); ++index) {
            const HANDLE own = ::GetStdHandle(which[index]);
            if (own == nullptr || own == INVALID_HANDLE_VALUE) {
                continue;
            }
            HANDLE copy = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                                  DUPLICATE_SAME_ACCESS)) {
                handles.copies[index] = UniqueWin32Handle(copy);
            }
        }
        return handles;
    }

    // The distinct handles, for the list of what the child may inherit.
    [[nodiscard]] std::vector<HANDLE> list() const {
        std::vector<HANDLE> result;
        for (const auto& copy : copies) {
            if (copy) {
                result.push_back(copy.get());
            }
        }
        return result;
    }
};

struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
        ::DeleteProcThreadAttributeList(list);
        ::operator delete(list);
    }
};
using AttributeList =
    std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// An attribute list that lets the child inherit exactly `handles` (which must outlive it).
Result<AttributeList> inherit_only(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto* raw = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size));
    if (!::InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
        ::operator delete(raw);
        return last_error_failure("preparing the process attributes failed");
    }
    AttributeList list(raw);
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                     handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                     nullptr)) {
        return last_error_failure("restricting the inherited handles failed");
    }
    return list;
}

}  // namespace

// Every live job of the shell, so that the exit can end them all and wait for them. The lock
// is also held from a child's creation until it is in its job and listed: the exit then either
// waits for the child to be listed or comes first and keeps any later child from starting,
// never ending the shell while a suspended child sits outside every job.
std::mutex& jobs_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<HANDLE>& live_jobs() {
    static std::set<HANDLE> jobs;
    return jobs;
}
namespace {
// Set once the exit has ended the listed jobs; guarded by jobs_mutex.
bool containment_closed = false;
}  // namespace

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (state_ && state_->job) {
        const std::lock_guard lock(jobs_mutex());
        live_jobs().erase(state_->job.get());
    }
    // The job's handle closes with the state: whatever still runs in it ends.
}

std::uint32_t ChildProcess::id() const {
    return state_ ? state_->id : 0;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (!state_ || !state_->process) {
        return fail("there is no process to wait for", ERROR_INVALID_HANDLE);
    }
    if (state_->exit_status) {
        return state_->exit_status;
    }
    const auto wait_ms = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    const DWORD waited = ::WaitForSingleObject(state_->process.get(), wait_ms);
    if (waited == WAIT_TIMEOUT) {
        return std::optional<ExitStatus>();
    }
    if (waited != WAIT_OBJECT_0) {
        return last_error_failure();
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(state_->process.get(), &code)) {
        return last_error_failure();
    }
    state_->exit_status = ExitStatus{ExitStatus::Kind::exited, static_cast<int>(code)};
    return state_->exit_status;
}

// Windows needs nothing up front: each child gets a job of its own when it starts.
Result<void> start_process_containment() {
    return {};
}

Result<ChildProcess> spawn_process(const ProcessLaunch& launch) {
    std::error_code path_error;
    const std::filesystem::path program = std::filesystem::absolute(launch.program, path_error);
    if (path_error) {
        return fail(os_error_text(path_error.value()), path_error.value());
    }
    std::vector<std::wstring> arguments;
    arguments.reserve(launch.arguments.size());
    for (const std::string& argument : launch.arguments) {
        arguments.push_back(to_wide(argument));
    }
    // The path stays in the system's UTF-16 from end to end, lone surrogates and all.
    std::wstring command_line =
        windows_command_line(std::wstring_view(program.native()), arguments);

    auto job = create_kill_on_close_job();
    if (!job) {
        return std::unexpected(job.error());
    }
    InheritedStandardHandles standard = InheritedStandardHandles::of_this_process();
    std::vector<HANDLE> inherited = standard.list();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.copies[0].get();
    startup.StartupInfo.hStdOutput = standard.copies[1].get();
    startup.StartupInfo.hStdError = standard.copies[2].get();
    AttributeList attributes;
    if (!inherited.empty()) {
        auto list = inherit_only(inherited);
        if (!list) {
            return std::unexpected(list.error());
        }
        attributes = std::move(*list);
        startup.lpAttributeList = attributes.get();
    }

    // Suspended until it is in the job, so that nothing it starts can escape the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    const wchar_t* directory =
        launch.working_directory.empty() ? nullptr : launch.working_directory.c_str();
    std::unique_lock listing(jobs_mutex());
    if (containment_closed) {
        return fail("the program is ending", ERROR_PROCESS_ABORTED);
    }
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, flags, nullptr, directory,
                          &startup.StartupInfo, &started)) {
        // The system's texts name the program as an insert: "%1 is not a valid Win32
        // application".
        const int error = last_os_error();
        const std::string program_name[] = {from_wide(program.native())};
        return fail(os_error_text(error, program_name), error);
    }
    auto state = std::make_unique<ChildProcess::State>();
    state->id = started.dwProcessId;
    state->process = UniqueWin32Handle(started.hProcess);
    state->thread = UniqueWin32Handle(started.hThread);
    if (!::AssignProcessToJobObject(job->get(), started.hProcess)) {
        auto failure = last_error_failure("placing the process in its job failed");
        ::TerminateProcess(started.hProcess, 1);
        (void)::WaitForSingleObject(started.hProcess, INFINITE);
        return failure;
    }
    state->job = std::move(*job);
    live_jobs().insert(state->job.get());
    listing.unlock();
    ChildProcess child(std::move(state));
    if (::ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        // Its job ends it with the record.
        return last_error_failure("starting the process's thread failed");
    }
    return child;
}

namespace {

// taskkill from the system folder, by its full path: a search would find a taskkill.exe
// planted in the current or the application's folder first.
Result<std::filesystem::path> system_taskkill() {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) {
        return last_error_failure("finding the system folder failed");
    }
    return std::filesystem::path(std::wstring(folder.data(), length)) / L"taskkill.exe";
}

// Runs `taskkill /PID id /T /F` without a window and without handing it the shell's
// standard handles (nothing of it is shown), and waits for it within `bound`.
void run_taskkill(std::uint32_t id, std::chrono::milliseconds bound) {
    const auto taskkill = system_taskkill();
    if (!taskkill) {
        return;
    }
    const std::vector<std::wstring> arguments{L"/PID", std::to_wstring(id), L"/T", L"/F"};
    std::wstring command_line =
        windows_command_line(std::wstring_view(taskkill->native()), arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(taskkill->c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
        return;
    }
    UniqueWin32Handle process(started.hProcess);
    UniqueWin32Handle thread(started.hThread);
    (void)::WaitForSingleObject(process.get(), static_cast<DWORD>(bound.count()));
}

DWORD active_processes(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr)) {
        return 0;
    }
    return accounting.ActiveProcesses;
}

// Ends everything in `job` and waits until it is empty or `deadline` has passed.
bool terminate_job(HANDLE job, Clock::time_point deadline) {
    (void)::TerminateJobObject(job, 1);
    for (;;) {
        if (active_processes(job) == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(job_poll_interval);
    }
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

bool end_process_tree(ChildProcess& child, std::chrono::milliseconds bound) {
    ChildProcess::State* state = child.state();
    if (state == nullptr || !state->process) {
        return true;
    }
    const auto deadline = Clock::now() + bound;
    // taskkill first, as the system's own way to end a tree; it misses descendants whose
    // parent has already ended, which the job still holds.
    run_taskkill(state->id, left_until(deadline));
    bool emptied = true;
    if (state->job) {
        emptied = terminate_job(state->job.get(), deadline);
    }
    const auto ended = child.wait_for(left_until(deadline));
    return emptied && ended && ended->has_value();
}

bool end_contained_processes(std::chrono::milliseconds bound) noexcept {
    try {
        const auto deadline = Clock::now() + bound;
        const std::lock_guard lock(jobs_mutex());
        containment_closed = true;
        bool all_ended = true;
        for (const HANDLE job : live_jobs()) {
            all_ended = terminate_job(job, deadline) && all_ended;
        }
        if (!all_ended) {
            report_leftovers();
        }
        return all_ended;
    } catch (...) {
        return false;
    }
}

namespace {

// The rows of one of the system's tables of listening sockets with their owners' process
// identifiers (MIB_TCPTABLE_OWNER_PID for AF_INET, MIB_TCP6TABLE_OWNER_PID for AF_INET6).
// The table can grow between the size query and the read, so it is asked again until it fits.
Result<std::vector<std::byte>> listener_table(ULONG family) {
    std::vector<std::byte> buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 5 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                       family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR) {
        return fail(std::string("reading the table of listening ") +
                        (family == AF_INET6 ? "IPv6" : "IPv4") +
                        " sockets failed: " + os_error_text(static_cast<int>(result)),
                    static_cast<int>(result));
    }
    return buffer;
}

template <class Table>
std::vector<TcpListener> listeners_of(const std::vector<std::byte>& buffer) {
    std::vector<TcpListener> listeners;
    if (buffer.empty()) {
        return listeners;
    }
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD index = 0; index < table->dwNumEntries; ++index) {
        const auto& row = table->table[index];
        std::vector<std::uint8_t> address;
        if constexpr (std::is_same_v<Table, MIB_TCPTABLE_OWNER_PID>) {
            // In network order as it lies in memory.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&row.dwLocalAddr);
            address.assign(bytes, bytes + sizeof row.dwLocalAddr);
        } else {
            address.assign(std::begin(row.ucLocalAddr), std::end(row.ucLocalAddr));
        }
        listeners.push_back(TcpListener{classify_listener_address(address),
                                        ::ntohs(static_cast<u_short>(row.dwLocalPort)),
                                        row.dwOwningPid});
    }
    return listeners;
}

}  // namespace

Result<bool> owns_loopback_listener(const ChildProcess& child, std::uint16_t port) {
    const ChildProcess::State* state = child.state();
    if (state == nullptr || !state->job) {
        return false;
    }
    const auto ipv4 = listener_table(AF_INET);
    if (!ipv4) {
        return std::unexpected(ipv4.error());
    }
    // A system without IPv6 has no such table; its IPv4 one says all there is.
    const auto ipv6 = listener_table(AF_INET6);
    const auto owners = loopback_listener_ids(
        listeners_of<MIB_TCPTABLE_OWNER_PID>(*ipv4),
        ipv6 ? listeners_of<MIB_TCP6TABLE_OWNER_PID>(*ipv6) : std::vector<TcpListener>(), port);
    for (const std::uint64_t owner_id : owners) {
        // Windows names the owner of every listening socket. Wine names none (it reports 0,
        // the idle process, which owns no socket): there the owner cannot be told, and the
        // socket counts as the child's, as an answer on the port would without this check.
        if (owner_id == 0) {
            continue;
        }
        UniqueWin32Handle owner(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(owner_id)));
        BOOL in_job = FALSE;
        if (!owner || !::IsProcessInJob(owner.get(), state->job.get(), &in_job) || !in_job) {
            return false;
        }
    }
    return !owners.empty();
}

std::string executable_file_name(std::string_view base) {
    return std::string(base) + ".exe";
}

std::string system_status_text(int code) {
    // Ordinary exit codes are no status codes, whatever ntdll's table would make of them.
    if (code >= 0) {
        return {};
    }
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return {};
    }
    wchar_t* buffer = nullptr;
    // Its inserts ("%hs" for the missing DLL's name) cannot be filled from the code alone;
    // they stay as they are.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        ntdll, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = as_one_line(from_wide(std::wstring_view(buffer, length)));
    }
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    return text;
}

}  // namespace brevix::platform
