/*
 * Moves stored permission answers to a loopback page's current origin in a chain of asynchronous
 * calls on the web view's profile. The entry point checks the address, obtains the profile and
 * asks it for its non-default settings. The completion turns these into plain records, lets
 * loopback_permission_carry work out the changes, and starts a run that applies them one at a
 * time. The run is owned by the handler of the call in flight, so it lives as long as the chain
 * does. Failures end the chain and are written as a diagnostic; the caller gets no result.
 */
#include "shell/win32/permission_carry_win32.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/standard_streams.hpp"
#include "platform/wide_text.hpp"
#include "shell/permission_decisions.hpp"

namespace brevix::shell::win32 {

namespace {

// "http://127.0.0.1:4000" of "http://127.0.0.1:4000/path".
std::string origin_of(std::string_view address) {
    const auto host = address.find("://");
    if (host == std::string_view::npos) {
        return {};
    }
    return std::string(address.substr(0, address.find_first_of("/?#", host + 3)));
}

// Copies the runtime's collection into plain values, so that the choice of changes needs no COM
// calls. A null collection or an unreadable count gives an empty list, and an entry that cannot be
// read is skipped without losing the others.
std::vector<KeptPermission> kept_permissions(ICoreWebView2PermissionSettingCollectionView* view) {
    std::vector<KeptPermission> kept;
    UINT32 count = 0;
    if (view == nullptr || FAILED(view->get_Count(&count))) {
        return kept;
    }
    for (UINT32 index = 0; index < count; ++index) {
        ComPtr<ICoreWebView2PermissionSetting> setting;
        COREWEBVIEW2_PERMISSION_KIND kind{};
        COREWEBVIEW2_PERMISSION_STATE state{};
        CoTaskString origin;
        if (FAILED(view->GetValueAtIndex(index, &setting)) || !setting ||
            FAILED(setting->get_PermissionKind(&kind)) ||
            FAILED(setting->get_PermissionState(&state)) ||
            FAILED(setting->get_PermissionOrigin(origin.out()))) {
            continue;
        }
        if (state == COREWEBVIEW2_PERMISSION_STATE_ALLOW ||
            state == COREWEBVIEW2_PERMISSION_STATE_DENY) {
            // The kind is kept as a plain number and cast back in run_next, so a kind this code
            // does not know by name passes through unchanged.
            kept.push_back({platform::from_wide(origin.get()), static_cast<int>(kind),
                            state == COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                ? PermissionDecision::allow
                                : PermissionDecision::deny});
        }
    }
    return kept;
}

COREWEBVIEW2_PERMISSION_STATE state_of(const std::optional<PermissionDecision>& decision) {
    // No decision means "forget": setting the default state is how a stored answer is withdrawn
    // from an origin.
    if (!decision) {
        return COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    }
    return *decision == PermissionDecision::allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                  : COREWEBVIEW2_PERMISSION_STATE_DENY;
}

// The changes, one after the other: each starts when the one before has completed, and a
// failure ends the run, so that an earlier origin's decision is forgotten only once the new
// origin holds it.
struct CarryRun : std::enable_shared_from_this<CarryRun> {
    ComPtr<ICoreWebView2Profile4> profile;
    std::vector<PermissionChange> changes;
    std::size_t next = 0;

    // Starts the change at `next` and returns; the completion handler calls this again for the one
    // after it. The object must already be owned by a shared_ptr, as shared_from_this requires.
    void run_next() {
        if (next == changes.size()) {
            return;
        }
        // The index moves on before the call, so the completion finds the following change. The
        // reference stays valid because `changes` is not altered once the run has begun.
        const PermissionChange& change = changes[next++];
        const std::wstring origin = platform::to_wide(change.origin);
        const HRESULT started = profile->SetPermissionState(
            static_cast<COREWEBVIEW2_PERMISSION_KIND>(change.kind), origin.c_str(),
            state_of(change.decision),
            make_handler<ICoreWebView2SetPermissionStateCompletedHandler>(
                [run = shared_from_this()](HRESULT result) -> HRESULT {
                    if (FAILED(result)) {
                        report(result);
                        return S_OK;
                    }
                    run->run_next();
                    return S_OK;
                })
                .Get());
        // A call that could not be started is reported here, and the run stops just as it does
        // after a failed completion.
        if (FAILED(started)) {
            report(started);
        }
    }

    // The page is then asked again: worth a line, not a failure of the window.
    static void report(HRESULT result) {
        // "0x", eight digits and the terminator take 11 of the 16 characters; E_FAIL, for example,
        // is written as 0x80004005.
        std::array<char, 16> code{};
        std::snprintf(code.data(), code.size(), "0x%08lx", static_cast<unsigned long>(result));
        platform::write_diagnostic(
            std::string("the kept permission decisions were not carried over: HRESULT ") +
            code.data());
    }
};

}  // namespace

void carry_loopback_permissions(ICoreWebView2* web_view, std::string_view address) {
    std::string origin = origin_of(address);
    if (!is_loopback_origin(origin)) {
        return;
    }
    ComPtr<ICoreWebView2_13> with_profile;
    ComPtr<ICoreWebView2Profile> profile;
    ComPtr<ICoreWebView2Profile4> permissions;
    // The order matters: each step uses the pointer the step before it filled in, and the first
    // failure skips the rest.
    if (web_view == nullptr || FAILED(web_view->QueryInterface(IID_PPV_ARGS(&with_profile))) ||
        FAILED(with_profile->get_Profile(&profile)) || !profile ||
        FAILED(profile.As(&permissions))) {
        return;  // an older runtime: it asks again at every start
    }
    const HRESULT started = permissions->GetNonDefaultPermissionSettings(
        make_handler<ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler>(
            [permissions, origin = std::move(origin)](
                HRESULT result, ICoreWebView2PermissionSettingCollectionView* settings) -> HRESULT {
                if (FAILED(result)) {
                    CarryRun::report(result);
                    return S_OK;
                }
                auto run = std::make_shared<CarryRun>();
                run->profile = permissions;
                run->changes = loopback_permission_carry(kept_permissions(settings), origin);
                run->run_next();
                return S_OK;
            })
            .Get());
    if (FAILED(started)) {
        CarryRun::report(started);
    }
}

}  // namespace brevix::shell::win32
