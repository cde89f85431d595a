/*
 * Builds the COM object through which the web-view runtime reads its start-up settings, together
 * with the one custom scheme those settings register. make_environment_options wraps the scheme's
 * name in a registration, hands that to the options object and returns the options by their base
 * interface; the scheme list is offered on the second interface the same object implements. The
 * runtime then pulls values through the getters. The options themselves cannot be changed after
 * construction: their setters answer E_NOTIMPL, so a caller learns that its value was not taken.
 */
#include "shell/win32/environment_options_win32.hpp"

#include <vector>

namespace brevix::shell::win32 {

namespace {

// The oldest runtime this SDK's interfaces are written against, the value the SDK's own
// options object reports for this SDK version.
constexpr const wchar_t* target_runtime_version = L"131.0.2903.40";

// One custom scheme as the runtime reads it. The name is fixed at construction; the two flags
// start out TRUE and can be changed through their setters.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    explicit SchemeRegistration(std::wstring scheme) : scheme_(std::move(scheme)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        // Under COM's rules the caller frees a returned string with CoTaskMemFree, so the buffer
        // inside scheme_ must not be handed out itself.
        return co_task_copy(scheme_.c_str(), name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        return put_out(secure, treat_as_secure_);
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        treat_as_secure_ = value;
        return S_OK;
    }
    // No other origin may fetch the program's pages.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    // An empty list is what GetAllowedOrigins already reports, so setting it succeeds with nothing
    // to store. A list with entries is refused, not silently dropped.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR*) override {
        return count == 0 ? S_OK : E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has_authority) override {
        return put_out(has_authority, has_authority_);
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        has_authority_ = value;
        return S_OK;
    }

private:
    // Shared by both flag getters, so that a null out pointer gives E_POINTER instead of a write
    // through it.
    static HRESULT put_out(BOOL* out, BOOL value) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = value;
        return S_OK;
    }

    std::wstring scheme_;
    BOOL treat_as_secure_ = TRUE;
    BOOL has_authority_ = TRUE;
};

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    // The registration must not be null, since GetCustomSchemeRegistrations calls AddRef on each
    // entry without a check. This is the one place that fills schemes_, so the list holds exactly
    // one entry.
    explicit EnvironmentOptions(ComPtr<ICoreWebView2CustomSchemeRegistration> scheme) {
        schemes_.push_back(std::move(scheme));
    }

    // Nothing set: the runtime's own defaults for arguments and language.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return co_task_copy(L"", value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return co_task_copy(L"", value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return co_task_copy(target_runtime_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

    // The caller owns the array (CoTaskMemAlloc) and one reference of each entry.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        // Both pointers are checked before the allocation, so this early return has nothing to
        // free. The outputs are written last, once the array is filled; a failed call leaves them
        // as they were.
        if (count == nullptr || registrations == nullptr) {
            return E_POINTER;
        }
        auto* array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t index = 0; index < schemes_.size(); ++index) {
            // The array holds raw pointers, which count no references themselves. Without this
            // AddRef, the caller's Release would take away the reference that schemes_ still
            // relies on.
            schemes_[index]->AddRef();
            array[index] = schemes_[index].Get();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

private:
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(const std::wstring& scheme) {
    ComPtr<ICoreWebView2CustomSchemeRegistration> registration =
        make_com<SchemeRegistration>(scheme);
    ComPtr<EnvironmentOptions> options = make_com<EnvironmentOptions>(std::move(registration));
    // The local pointer gives up its reference on return, so the returned one must hold its own.
    return ComPtr<ICoreWebView2EnvironmentOptions>(options.Get());
}

}  // namespace brevix::shell::win32
