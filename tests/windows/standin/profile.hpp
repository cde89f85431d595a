#pragma once
// ICoreWebView2Profile4: the permission decisions of the profile, kept in the user data folder
// (as the runtime keeps them there) so that they outlast the process, in the file
// `standin-permissions`: one line per decision, "KIND TAB STATE TAB ORIGIN" (the SDK's numbers,
// the origin in UTF-8). The other members of the profile are left out.

#include <string>
#include <vector>

#include "standin/object.hpp"

namespace brevix::standin {

struct PermissionRecord {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    std::wstring origin;
};

class PermissionSetting final
    : public StandinObject<PermissionSetting, ICoreWebView2PermissionSetting> {
public:
    static constexpr const char* interface_name = "ICoreWebView2PermissionSetting";
    using Answered = std::tuple<ICoreWebView2PermissionSetting>;

    explicit PermissionSetting(PermissionRecord record) : record_(std::move(record)) {}

    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_PermissionOrigin(LPWSTR* origin) override;
    HRESULT STDMETHODCALLTYPE get_PermissionState(COREWEBVIEW2_PERMISSION_STATE* state) override;

private:
    PermissionRecord record_;
};

class PermissionSettings final
    : public StandinObject<PermissionSettings, ICoreWebView2PermissionSettingCollectionView> {
public:
    static constexpr const char* interface_name = "ICoreWebView2PermissionSettingCollectionView";
    using Answered = std::tuple<ICoreWebView2PermissionSettingCollectionView>;

    explicit PermissionSettings(std::vector<PermissionRecord> records)
        : records_(std::move(records)) {}

    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                              ICoreWebView2PermissionSetting** setting) override;
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;

private:
    std::vector<PermissionRecord> records_;
};

class Profile final : public StandinObject<Profile, ICoreWebView2Profile4> {
public:
    static constexpr const char* interface_name = "ICoreWebView2Profile";
    using Answered = std::tuple<ICoreWebView2Profile, ICoreWebView2Profile2, ICoreWebView2Profile3,
                                ICoreWebView2Profile4>;

    // ICoreWebView2Profile
    HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* enabled) override;
    HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR* path) override;
    HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR path) override;
    HRESULT STDMETHODCALLTYPE
    get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME* scheme) override;
    HRESULT STDMETHODCALLTYPE
    put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) override;
    // ICoreWebView2Profile2
    HRESULT STDMETHODCALLTYPE
    ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                      ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS kinds, double start, double end,
                                 ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override;
    // ICoreWebView2Profile3
    HRESULT STDMETHODCALLTYPE
    get_PreferredTrackingPreventionLevel(COREWEBVIEW2_TRACKING_PREVENTION_LEVEL* level) override;
    HRESULT STDMETHODCALLTYPE
    put_PreferredTrackingPreventionLevel(COREWEBVIEW2_TRACKING_PREVENTION_LEVEL level) override;
    // ICoreWebView2Profile4: both complete later, through the owner thread's message loop.
    // SetPermissionState with the default state forgets the origin's decision on the kind.
    HRESULT STDMETHODCALLTYPE SetPermissionState(
        COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin, COREWEBVIEW2_PERMISSION_STATE state,
        ICoreWebView2SetPermissionStateCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE GetNonDefaultPermissionSettings(
        ICoreWebView2GetNonDefaultPermissionSettingsCompletedHandler* handler) override;

private:
    // enter() and then the browser process: gone, every call fails.
    HRESULT usable(const char* method) const;
};

}  // namespace brevix::standin
