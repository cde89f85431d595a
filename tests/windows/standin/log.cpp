/*
 * Appends rendered log lines to a file whose path comes from the environment. One process-wide
 * LogFile holds the clock's start, the lock and the handle; write_log passes each line to it,
 * where it is stamped, rendered and written in one call. The file is opened by the first line, and
 * that attempt is not repeated.
 */
#include "standin/log.hpp"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>

#include "platform/unique_win32_handle.hpp"

namespace brevix::standin {

namespace {

using Clock = std::chrono::steady_clock;

class LogFile {
public:
    // Takes no lock, so it has to run before other threads log.
    void start_clock() { loaded_at_ = Clock::now(); }

    void write(const LogLine& line) {
        // At the process's end other threads are gone, possibly in the middle of a write: the
        // last lines are written without the lock rather than never.
        std::unique_lock lock(mutex_, std::defer_lock);
        (void)lock.try_lock_for(std::chrono::seconds(2));
        // Read after the wait for the lock, so that stamps follow the order of the lines in the
        // file.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loaded_at_);
        const std::string text = line.render(ms.count()) + "\n";
        if (!opened_) {
            // Set before the attempt: without the variable, or when opening fails, later lines
            // return early instead of trying again.
            opened_ = true;
            open();
        }
        if (!file_) {
            return;
        }
        DWORD written = 0;
        (void)::WriteFile(file_.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr);
    }

private:
    void open() {
        std::wstring path(MAX_PATH, L'\0');
        DWORD length = ::GetEnvironmentVariableW(L"BREVIX_STANDIN_LOG", path.data(),
                                                 static_cast<DWORD>(path.size()));
        // A value that does not fit makes the call return the size it needs, terminator included:
        // for 300 characters it returns 301, and the second call then returns 300.
        if (length >= path.size()) {
            path.resize(length);
            length = ::GetEnvironmentVariableW(L"BREVIX_STANDIN_LOG", path.data(),
                                               static_cast<DWORD>(path.size()));
        }
        // Zero means unset or empty; a length still too large means the value grew between the two
        // calls.
        if (length == 0 || length >= path.size()) {
            return;
        }
        path.resize(length);
        // Append access alone makes each write land at the file's end, also when another process
        // appends to it.
        file_ = platform::UniqueWin32Handle(::CreateFileW(
            path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }

    std::timed_mutex mutex_;
    Clock::time_point loaded_at_ = Clock::now();
    bool opened_ = false;
    platform::UniqueWin32Handle file_;
};

// Never destroyed: lines are written until the last moment of the process.
LogFile& log_file() {
    static auto* file = new LogFile;
    return *file;
}

}  // namespace

void start_log_clock() {
    log_file().start_clock();
}

void write_log(const LogLine& line) {
    log_file().write(line);
}

}  // namespace brevix::standin
