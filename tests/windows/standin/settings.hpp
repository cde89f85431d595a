/*
 * Keeps one web view's settings in memory behind the chain of WebView2 settings interfaces. The
 * on/off switches share one array indexed by an enum, and getter and setter pairs made by a macro
 * forward to a single private get and put. The user agent and the hidden PDF toolbar items have
 * fields and accessors of their own. C++ code that holds the object can read a switch through
 * on(), without the COM out-parameter.
 */
#pragma once
// A web view's settings: the documented defaults, and every change logged as a setting line.

#include <array>
#include <string>

#include "standin/object.hpp"

namespace brevix::standin {

class Settings final : public StandinObject<Settings, ICoreWebView2Settings9> {
public:
    static constexpr const char* interface_name = "ICoreWebView2Settings";
    using Answered =
        std::tuple<ICoreWebView2Settings, ICoreWebView2Settings2, ICoreWebView2Settings3,
                   ICoreWebView2Settings4, ICoreWebView2Settings5, ICoreWebView2Settings6,
                   ICoreWebView2Settings7, ICoreWebView2Settings8, ICoreWebView2Settings9>;

    explicit Settings(int view_id) : view_id_(view_id) {}

    // Every switch the SDK's settings interfaces have, in their order.
    enum Switch : std::size_t {
        // Each enumerator is an index into switches_, so moving or inserting one shifts the
        // defaults of those after it. The two false entries there are index 10,
        // IsPasswordAutosaveEnabled, and index 15, IsNonClientRegionSupportEnabled.
        IsScriptEnabled,
        IsWebMessageEnabled,
        AreDefaultScriptDialogsEnabled,
        IsStatusBarEnabled,
        AreDevToolsEnabled,
        AreDefaultContextMenusEnabled,
        AreHostObjectsAllowed,
        IsZoomControlEnabled,
        IsBuiltInErrorPageEnabled,
        AreBrowserAcceleratorKeysEnabled,
        IsPasswordAutosaveEnabled,
        IsGeneralAutofillEnabled,
        IsPinchZoomEnabled,
        IsSwipeNavigationEnabled,
        IsReputationCheckingRequired,
        IsNonClientRegionSupportEnabled,
        // Must stay last, because it gives the array its size. A switch added above it without a
        // matching default would start as false, since the array fills missing entries with zero.
        switch_count,
    };

// One name serves twice: pasted into the method names and passed as the enumerator. It must
// therefore match the SDK's property name exactly, and override turns a misspelling into a compile
// error.
#define BREVIX_STANDIN_SWITCH(name)                              \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
        return get(name, value);                                 \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
        return put(name, value);                                 \
    }
    BREVIX_STANDIN_SWITCH(IsScriptEnabled)
    BREVIX_STANDIN_SWITCH(IsWebMessageEnabled)
    BREVIX_STANDIN_SWITCH(AreDefaultScriptDialogsEnabled)
    BREVIX_STANDIN_SWITCH(IsStatusBarEnabled)
    BREVIX_STANDIN_SWITCH(AreDevToolsEnabled)
    BREVIX_STANDIN_SWITCH(AreDefaultContextMenusEnabled)
    BREVIX_STANDIN_SWITCH(AreHostObjectsAllowed)
    BREVIX_STANDIN_SWITCH(IsZoomControlEnabled)
    BREVIX_STANDIN_SWITCH(IsBuiltInErrorPageEnabled)
    BREVIX_STANDIN_SWITCH(AreBrowserAcceleratorKeysEnabled)
    BREVIX_STANDIN_SWITCH(IsPasswordAutosaveEnabled)
    BREVIX_STANDIN_SWITCH(IsGeneralAutofillEnabled)
    BREVIX_STANDIN_SWITCH(IsPinchZoomEnabled)
    BREVIX_STANDIN_SWITCH(IsSwipeNavigationEnabled)
    BREVIX_STANDIN_SWITCH(IsReputationCheckingRequired)
    BREVIX_STANDIN_SWITCH(IsNonClientRegionSupportEnabled)
#undef BREVIX_STANDIN_SWITCH

    [[nodiscard]] bool on(Switch which) const {
        // The index is not checked; which must be a real switch, not switch_count.
        return switches_[which];
    }

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE
    get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) override;
    HRESULT STDMETHODCALLTYPE
    put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) override;

private:
    HRESULT get(Switch which, BOOL* value) const;
    HRESULT put(Switch which, BOOL value);

    int view_id_;
    // Everything on by default except what the documentation says starts off: password saving.
    std::array<bool, switch_count> switches_ = {true, true, true,  true, true, true, true, true,
                                                true, true, false, true, true, true, true, false};
    std::wstring user_agent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) BrevixStandin/1.0";
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS hidden_pdf_items_ = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
};

}  // namespace brevix::standin
