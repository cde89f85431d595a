#pragma once
// ICoreWebView2Environment, and what CreateCoreWebView2EnvironmentWithOptions does with the
// host's options.

#include "standin/events.hpp"
#include "standin/object.hpp"

namespace brevix::standin {

class Environment final : public StandinObject<Environment, ICoreWebView2Environment> {
public:
    static constexpr const char* interface_name = "ICoreWebView2Environment";
    using Answered = std::tuple<ICoreWebView2Environment>;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE
    add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                   EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE
    remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

private:
    // Tokens come from the one process-wide counter in next_event_token, so a token issued by
    // another handler list matches nothing here and removing it leaves this list unchanged.
    EventHandlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_version_available_;
};

// The version every environment reports.
inline constexpr const wchar_t* standin_browser_version = L"131.0.2903.40";

// CreateCoreWebView2EnvironmentWithOptions.
HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace brevix::standin
