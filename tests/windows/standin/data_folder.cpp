/*
 * Decides whether this process may use a user data folder, by means of a small text file of
 * "key=value" lines inside it. claim_data_folder reads what an earlier holder left there, refuses
 * or overwrites it with this process's pid and options, and remembers the claim.
 * release_data_folder works from that remembered claim, and either deletes the file or replaces
 * its text with a linger time.
 */
#include "standin/data_folder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/wide_text.hpp"
#include "standin/browser.hpp"

namespace brevix::standin {

namespace {

constexpr const wchar_t* lock_name = L"standin.lock";

struct Claim {
    std::filesystem::path lock;
    std::wstring options;
};

// Owner thread only.
std::optional<Claim>& claim() {
    static std::optional<Claim> held;
    return held;
}

// When this process first found the folder lingering.
std::optional<std::chrono::steady_clock::time_point>& first_busy_answer() {
    static std::optional<std::chrono::steady_clock::time_point> seen;
    return seen;
}

// A process handle becomes signalled when the process ends, so a wait of 0 ms that times out means
// it still runs. Opening alone would not prove that, because an ended process can be opened while
// somebody holds a handle to it.
bool process_alive(DWORD pid) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

// "key=value" lines.
std::optional<std::string> value_of(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The "=" is part of the match, and the value is the whole rest of the line, so options
        // may contain "=" themselves: "options=--a=b|en" gives "--a=b|en".
        if (line.starts_with(std::string(key) + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// Binary mode keeps "\n" as it is. With "\r\n" the binary read would leave a "\r" on each value,
// and equal options would compare as different.
void write_lock(const std::filesystem::path& lock, const std::string& text) {
    std::ofstream(lock, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

HRESULT claim_data_folder(const std::wstring& folder, const std::wstring& options) {
    // The first claim counts for the whole process; later calls succeed without looking at their
    // folder.
    if (claim() || folder.empty()) {
        return S_OK;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path lock = std::filesystem::path(folder) / lock_name;
    std::string text;
    if (std::ifstream in(lock, std::ios::binary); in) {
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (const auto linger = value_of(text, "linger")) {
        const auto now = std::chrono::steady_clock::now();
        if (!first_busy_answer()) {
            first_busy_answer() = now;
        }
        // The time runs from this process's first busy answer. With linger=500 the first call is
        // refused (0 < 500), a retry after 300 ms too, and one after 500 ms takes the folder.
        if (now - *first_busy_answer() < std::chrono::milliseconds(std::stoll(*linger))) {
            return HRESULT_FROM_WIN32(ERROR_BUSY);
        }
    } else if (const auto pid = value_of(text, "pid")) {
        const auto holder = static_cast<DWORD>(std::stoul(*pid));
        // The folder is refused only if all three hold. Otherwise the lock is overwritten, so it
        // names the latest process to claim the folder.
        if (holder != ::GetCurrentProcessId() && process_alive(holder) &&
            value_of(text, "options") != platform::from_wide(options)) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
    }
    write_lock(lock, "pid=" + std::to_string(::GetCurrentProcessId()) +
                         "\noptions=" + platform::from_wide(options) + "\n");
    claim() = Claim{lock, options};
    return S_OK;
}

void release_data_folder() {
    const auto& held = claim();
    if (!held) {
        return;
    }
    if (const auto& linger = browser().faults.linger) {
        write_lock(held->lock, "linger=" + std::to_string(linger->count()) + "\n");
    } else {
        std::error_code ignored;
        std::filesystem::remove(held->lock, ignored);
    }
}

}  // namespace brevix::standin
