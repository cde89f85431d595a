#include "platform/process.hpp"

#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "platform/command_line.hpp"
#include "platform/error_text.hpp"
#include "platform/unique_win32_handle.hpp"
#include "platform/wide_text.hpp"

namespace brevix::platform {

struct ChildProcess::Native {
    static HANDLE process(const ChildProcess& child) {
        return reinterpret_cast<HANDLE>(child.process_handle_);
    }
    static HANDLE job(const ChildProcess& child) {
        return reinterpret_cast<HANDLE>(child.job_handle_);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// How long the stop waits for taskkill, and then for the job to be empty. Both are far
// beyond what a healthy system needs; they only keep a hung system from hanging the shell.
constexpr std::chrono::milliseconds taskkill_bound{10'000};
constexpr std::chrono::milliseconds job_empty_bound{5'000};
constexpr std::chrono::milliseconds job_poll_interval{10};

HANDLE handle_of(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

std::unexpected<Error> last_error_failure(std::string_view what = {}) {
    const int error = last_os_error();
    std::string message = what.empty() ? std::string() : std::string(what) + ": ";
    return fail(message + os_error_text(error), error);
}

// A job that ends every process in it once its last handle closes, and lets none break away:
// whatever the backend starts stays in it too.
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
            if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0,
                                  TRUE, DUPLICATE_SAME_ACCESS)) {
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
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>,
                                      AttributeListDeleter>;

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

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      waited_(std::exchange(other.waited_, true)),
      exit_status_(std::exchange(other.exit_status_, 0)),
      process_handle_(std::exchange(other.process_handle_, 0)),
      thread_handle_(std::exchange(other.thread_handle_, 0)),
      job_handle_(std::exchange(other.job_handle_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        id_ = std::exchange(other.id_, 0);
        waited_ = std::exchange(other.waited_, true);
        exit_status_ = std::exchange(other.exit_status_, 0);
        process_handle_ = std::exchange(other.process_handle_, 0);
        thread_handle_ = std::exchange(other.thread_handle_, 0);
        job_handle_ = std::exchange(other.job_handle_, 0);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // Closing the job's last handle ends whatever still runs in it: no process of the tree
    // outlives the record that owns it.
    for (const std::intptr_t handle : {thread_handle_, process_handle_, job_handle_}) {
        if (handle != 0) {
            ::CloseHandle(handle_of(handle));
        }
    }
}

Result<int> ChildProcess::wait() {
    if (id_ == 0 || process_handle_ == 0) {
        return fail("there is no process to wait for", ERROR_INVALID_HANDLE);
    }
    if (waited_) {
        return exit_status_;
    }
    if (::WaitForSingleObject(handle_of(process_handle_), INFINITE) != WAIT_OBJECT_0) {
        return last_error_failure();
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(handle_of(process_handle_), &code)) {
        return last_error_failure();
    }
    waited_ = true;
    exit_status_ = static_cast<int>(code);
    return exit_status_;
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
    std::wstring command_line = windows_command_line(std::wstring_view(program.native()), arguments);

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
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, flags, nullptr, directory,
                          &startup.StartupInfo, &started)) {
        return last_error_failure();
    }
    ChildProcess child;
    child.id_ = started.dwProcessId;
    child.waited_ = false;
    child.process_handle_ = reinterpret_cast<std::intptr_t>(started.hProcess);
    child.thread_handle_ = reinterpret_cast<std::intptr_t>(started.hThread);
    if (!::AssignProcessToJobObject(job->get(), started.hProcess)) {
        auto failure = last_error_failure("placing the process in its job failed");
        ::TerminateProcess(started.hProcess, 1);
        (void)child.wait();
        return failure;
    }
    child.job_handle_ = reinterpret_cast<std::intptr_t>(job->take());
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

}  // namespace

void end_process_tree(const ChildProcess& child) {
    if (child.id() == 0 || ChildProcess::Native::process(child) == nullptr) {
        return;
    }
    // taskkill first, as the system's own way to end a tree; it misses descendants whose
    // parent has already ended, which the job still holds.
    run_taskkill(child.id(), taskkill_bound);
    const HANDLE job = ChildProcess::Native::job(child);
    if (job == nullptr) {
        return;
    }
    (void)::TerminateJobObject(job, 1);
    const auto deadline = Clock::now() + job_empty_bound;
    while (active_processes(job) != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(job_poll_interval);
    }
}

std::string executable_file_name(std::string_view base) {
    return std::string(base) + ".exe";
}

}  // namespace brevix::platform
