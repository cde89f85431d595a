#include "shell/win32/webview2_win32.hpp"

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/standard_streams.hpp"

namespace brevix::shell::win32 {

void report_callback_exception(const char* what) noexcept {
    platform::write_diagnostic("a web view callback failed: " + std::string(what));
}

HRESULT co_task_copy(const wchar_t* text, LPWSTR* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    *result = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (*result == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*result, text, bytes);
    return S_OK;
}

}  // namespace brevix::shell::win32
