/*
 * Keeps permission decisions in a small text file and serves them through COM objects.
 * SetPermissionState and GetNonDefaultPermissionSettings check their arguments at once and post
 * the file work as a task, which ends by calling the handler or logging after it. Records are not
 * cached between tasks: each task reads the store anew, so it sees what earlier ones wrote. A
 * query wraps what it read in a PermissionSettings, which makes a PermissionSetting for the index
 * asked for. The profile's remaining members answer through unsupported().
 */
#include "standin/profile.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/wide_text.hpp"
#include "standin/browser.hpp"
#include "standin/events.hpp"
#include "standin/json_line.hpp"
#include "standin/log.hpp"

namespace brevix::standin {

namespace {

// Worked out on each use, so it follows the folder browser() holds at that moment.
std::filesystem::path store_path() {
    return std::filesystem::path(browser().user_data_folder) / L"standin-permissions";
}

// The whole text has to be one decimal number that fits an int. from_chars stops at the first
// character it cannot use, hence the comparison of `end`: "12" gives 12, while "12x", " 12" and ""
// give nothing.
std::optional<int> number_of(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Lines that cannot be read are left out, as a runtime leaves out what it cannot use.
std::vector<PermissionRecord> read_store() {
    std::vector<PermissionRecord> records;
    // A file that does not exist yet ends the loop at once and yields an empty list, the same as
    // no decisions.
    std::ifstream file(store_path(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // Only the first two tabs separate fields. In "2 TAB 1 TAB app" they are at 1 and 3, so
        // the kind is the one character at 0, the state the one at 2, and the origin everything
        // from 4 on.
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const auto kind = number_of(std::string_view(line).substr(0, first));
        const auto state = number_of(std::string_view(line).substr(first + 1, second - first - 1));
        // The default state stands for "no decision", so a line carrying it is dropped and the
        // list holds only non-default records.
        if (!kind || !state || *state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
            continue;
        }
        // The numbers are cast without a range check: a kind or state the SDK does not name is
        // kept and written back unchanged.
        records.push_back({static_cast<COREWEBVIEW2_PERMISSION_KIND>(*kind),
                           static_cast<COREWEBVIEW2_PERMISSION_STATE>(*state),
                           platform::to_wide(std::string_view(line).substr(second + 1))});
    }
    return records;
}

// Replaces the whole file; an empty list leaves an empty file. The stream is a temporary, closed
// at the end of its statement, so the text has been handed to the file before the caller goes on
// to its handler.
void write_store(const std::vector<PermissionRecord>& records) {
    std::ostringstream text;
    for (const PermissionRecord& record : records) {
        text << static_cast<int>(record.kind) << '\t' << static_cast<int>(record.state) << '\t'
             << platform::from_wide(record.origin) << '\n';
    }
    std::ofstream(store_path(), std::ios::binary | std::ios::trunc) << text.str();
}

}  // namespace

HRESULT STDMETHODCALLTYPE
PermissionSetting::get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) {
    const HRESULT entered = enter("get_PermissionKind");
    return FAILED(entered) ? entered : put_out(kind, record_.kind);
}

HRESULT STDMETHODCALLTYPE PermissionSetting::get_PermissionOrigin(LPWSTR* origin) {
    const HRESULT entered = enter("get_PermissionOrigin");
    return FAILED(entered) ? entered : co_task_text(record_.origin, origin);
}

HRESULT STDMETHODCALLTYPE
PermissionSetting::get_PermissionState(COREWEBVIEW2_PERMISSION_STATE* state) {
    const HRESULT entered = enter("get_PermissionState");
    return FAILED(entered) ? entered : put_out(state, record_.state);
}

// Makes a new object on each call, so asking twice for one index gives two objects with equal
// contents. Detach passes the first reference to the caller, who has to release it.
HRESULT STDMETHODCALLTYPE
PermissionSettings::GetValueAtIndex(UINT32 index, ICoreWebView2PermissionSetting** setting) {
    if (const HRESULT entered = enter("GetValueAtIndex"); FAILED(entered)) {
        return entered;
    }
    if (setting == nullptr) {
        return E_POINTER;
    }
    *setting = nullptr;
    // With two records only 0 and 1 are valid, and an empty list refuses every index. The out
    // parameter is null by then.
    if (index >= records_.size()) {
        return E_INVALIDARG;
    }
    *setting = make_object<PermissionSetting>(records_[index]).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PermissionSettings::get_Count(UINT32* count) {
    const HRESULT entered = enter("get_Count");
    return FAILED(entered) ? entered : put_out(count, static_cast<UINT32>(records_.size()));
}

// Asked by the two methods that work on the store. The setting objects call enter() alone, so a
// list already handed out does not depend on the browser process.
HRESULT Profile::usable(const char* method) const {
    if (const HRESULT entered = enter(method); FAILED(entered)) {
        return entered;
    }
    return browser().exited ? invalid_state : S_OK;
}

// This and the following members fail the thread check or answer E_NOTIMPL; their out parameters
// are not touched and their handlers not called.
HRESULT STDMETHODCALLTYPE Profile::get_ProfileName(LPWSTR*) {
    return unsupported("get_ProfileName");
}
HRESULT STDMETHODCALLTYPE Profile::get_IsInPrivateModeEnabled(BOOL*) {
    return unsupported("get_IsInPrivateModeEnabled");
}
HRESULT STDMETHODCALLTYPE Profile::get_ProfilePath(LPWSTR*) {
    return unsupported("get_ProfilePath");
}
HRESULT STDMETHODCALLTYPE Profile::get_DefaultDownloadFolderPath(LPWSTR*) {
    return unsupported("get_DefaultDownloadFolderPath");
}
HRESULT STDMETHODCALLTYPE Profile::put_DefaultDownloadFolderPath(LPCWSTR) {
    return unsupported("put_DefaultDownloadFolderPath");
}
HRESULT STDMETHODCALLTYPE Profile::get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME*) {
    return unsupported("get_PreferredColorScheme");
}
HRESULT STDMETHODCALLTYPE Profile::put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME) {
    return unsupported("put_PreferredColorScheme");
}
HRESULT STDMETHODCALLTYPE Profile::ClearBrowsingData(
    COREWEBVIEW2_BROWSING_DATA_KINDS, ICoreWebView2ClearBrowsingDataCompletedHandler*) {
    return unsupported("ClearBrowsingData");
}
HRESULT STDMETHODCALLTYPE
Profile::ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS, double, double,
                                      ICoreWebView2ClearBrowsingDataCompletedHandler*) {
    return unsupported("ClearBrowsingDataInTimeRange");
}
HRESULT STDMETHODCALLTYPE
Profile::ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler*) {
    return unsupported("ClearBrowsingDataAll");
}
HRESULT STDMETHODCALLTYPE
Profile::get_PreferredTrackingPreventionLevel(COREWEBVIEW2_TRACKING_PREVENTION_LEVEL*) {
    return unsupported("get_PreferredTrackingPreventionLevel");
}
HRESULT STDMETHODCALLTYPE
Profile::put_PreferredTrackingPreventionLevel(COREWEBVIEW2_TRACKING_PREVENTION_LEVEL) {
    return unsupported("put_PreferredTrackingPreventionLevel");
}

HRESULT STDMETHODCALLTYPE Profile::SetPermissionState(
    COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE state,
    ICoreWebView2SetPermissionStateCompletedHandler* handler) {
    if (const HRESULT entered = usable("SetPermissionState"); FAILED(entered)) {
        return entered;
    }
    // Refused before anything is logged or posted, so the handler is not called for these.
    if (origin == nullptr || *origin == L'\0' || handler == nullptr) {
        return E_INVALIDARG;
    }
    // Logged at the call, before the task runs: the line records the request, not that it was
    // stored.
    write_log(LogLine("permission_state")
                  .number("kind", kind)
                  .text("origin", std::wstring_view(origin))
                  .number("state", state));
    // The task outlives this call, so it owns what it needs: a reference to the handler, and the
    // origin copied into the record, as the caller's buffer need not last.
    post([answer = ComPtr<ICoreWebView2SetPermissionStateCompletedHandler>(handler),
          record = PermissionRecord{kind, state, origin}] {
        std::vector<PermissionRecord> records = read_store();
        // Kind and origin together are the key, with the origin compared exactly, case included.
        // Storing state 2 for a pair kept with state 1 removes the old record and appends the new
        // one, so the pair appears once; the default state only removes.
        std::erase_if(records, [&](const PermissionRecord& kept) {
            return kept.kind == record.kind && kept.origin == record.origin;
        });
        if (record.state != COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
            records.push_back(record);
        }
        // Before the handler, so that a query started from there finds the new decision.
        write_store(records);
        (void)invoke_handler(*answer.Get(), S_OK);
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Profile::GetNonDefaultPermissionSettings(
    ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler* handler) {
    if (const HRESULT entered = usable("GetNonDefaultPermissionSettings"); FAILED(entered)) {
        return entered;
    }
    if (handler == nullptr) {
        return E_INVALIDARG;
    }
    post([answer = ComPtr<ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler>(handler)] {
        // A snapshot: later SetPermissionState calls do not change it. The task drops its own
        // reference when it ends, so a handler that wants to keep the list has to add one.
        const auto settings = make_object<PermissionSettings>(read_store());
        UINT32 count = 0;
        (void)settings->get_Count(&count);
        (void)invoke_handler(*answer.Get(), S_OK, settings.Get());
        // After the handler: what it started from there is logged before this line.
        write_log(LogLine("permission_settings").number("count", count));
    });
    return S_OK;
}

}  // namespace brevix::standin
