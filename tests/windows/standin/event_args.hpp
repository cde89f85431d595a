#pragma once
// The arguments of the web view's navigation, new-window and process-failure events.

#include <optional>
#include <string>
#include <utility>

#include "standin/events.hpp"
#include "standin/web_resource.hpp"

namespace brevix::standin {

class NavigationStartingArgs final
    : public StandinObject<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2NavigationStartingEventArgs";
    using Answered = std::tuple<ICoreWebView2NavigationStartingEventArgs>;

    NavigationStartingArgs(std::wstring uri, bool user_initiated, bool redirected,
                           UINT64 navigation_id);

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override;
    HRESULT STDMETHODCALLTYPE
    get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) override;

    // Compares with FALSE because a BOOL is an int and cancel_ keeps whatever was put: a handler
    // that puts 2 has cancelled as well.
    [[nodiscard]] bool cancelled() const { return cancel_ != FALSE; }

private:
    std::wstring uri_;
    BOOL user_initiated_;
    BOOL redirected_;
    // Handlers pair a navigation's start with its completion by this id, so both args objects must
    // be built with the same value.
    UINT64 navigation_id_;
    BOOL cancel_ = FALSE;
    // Held by reference count, so headers a handler has kept stay valid after these args are gone.
    ComPtr<RequestHeaders> headers_;
};

// Reports how a navigation ended. It is read-only, as there is nothing left for a handler to
// decide.
class NavigationCompletedArgs final
    : public StandinObject<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2NavigationCompletedEventArgs";
    using Answered = std::tuple<ICoreWebView2NavigationCompletedEventArgs>;

    // The success flag and the error status are stored independently and not checked against each
    // other, so the caller must pass a pair that agrees.
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, UINT64 navigation_id)
        : success_(success ? TRUE : FALSE), error_(error), navigation_id_(navigation_id) {}

    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) override;

private:
    BOOL success_;
    COREWEBVIEW2_WEB_ERROR_STATUS error_;
    UINT64 navigation_id_;
};

// What window.open asked for beyond the address (its "width=,height=,left=,top=" features).
struct RequestedFeatures {
    std::optional<std::pair<UINT32, UINT32>> size;      // width, height
    std::optional<std::pair<UINT32, UINT32>> position;  // left, top
};

// Whether `view` (one of the stand-in's web views) has begun a navigation of its own.
[[nodiscard]] bool web_view_has_navigated(ICoreWebView2* view);

class WindowFeatures final : public StandinObject<WindowFeatures, ICoreWebView2WindowFeatures> {
public:
    static constexpr const char* interface_name = "ICoreWebView2WindowFeatures";
    using Answered = std::tuple<ICoreWebView2WindowFeatures>;

    explicit WindowFeatures(RequestedFeatures features) : features_(features) {}

    HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_Left(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Top(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* value) override;

private:
    RequestedFeatures features_;
};

class NewWindowRequestedArgs final
    : public StandinObject<NewWindowRequestedArgs, ICoreWebView2NewWindowRequestedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2NewWindowRequestedEventArgs";
    using Answered = std::tuple<ICoreWebView2NewWindowRequestedEventArgs>;

    NewWindowRequestedArgs(std::wstring uri, RequestedFeatures features,
                           std::shared_ptr<DeferralGate> gate)
        : uri_(std::move(uri)), features_(features), gate_(std::move(gate)) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) override;

    [[nodiscard]] bool handled() const { return handled_ != FALSE; }
    // A borrowed pointer, with no reference added. It stays valid only while these args hold the
    // window, so a caller that needs it longer must take its own reference. Null means no handler
    // supplied one.
    [[nodiscard]] ICoreWebView2* new_window() const { return new_window_.Get(); }

private:
    std::wstring uri_;
    RequestedFeatures features_;
    // Shared with the event's raiser and with each outstanding Deferral, so the gate survives even
    // if these args are released before the last deferral completes.
    std::shared_ptr<DeferralGate> gate_;
    BOOL handled_ = FALSE;
    ComPtr<ICoreWebView2> new_window_;
};

// The question a page with unsaved work asks before it is left (kind BEFOREUNLOAD): Accept
// leaves, anything else stays.
class ScriptDialogOpeningArgs final
    : public StandinObject<ScriptDialogOpeningArgs, ICoreWebView2ScriptDialogOpeningEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2ScriptDialogOpeningEventArgs";
    using Answered = std::tuple<ICoreWebView2ScriptDialogOpeningEventArgs>;

    ScriptDialogOpeningArgs(std::wstring uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind,
                            std::wstring message, std::shared_ptr<DeferralGate> gate)
        : uri_(std::move(uri)), kind_(kind), message_(std::move(message)), gate_(std::move(gate)) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override;
    HRESULT STDMETHODCALLTYPE Accept() override;
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;

    // False until Accept has been called, so a handler that does nothing, or an event without
    // handlers, counts as staying on the page.
    [[nodiscard]] bool accepted() const { return accepted_; }

private:
    std::wstring uri_;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
    std::wstring message_;
    std::shared_ptr<DeferralGate> gate_;
    // Empty until put_ResultText. It is kept apart from accepted_, so setting a text does not
    // accept the dialog.
    std::wstring result_text_;
    bool accepted_ = false;
};

// A message the page posted with window.chrome.webview.postMessage: its document's address
// and the message as JSON.
class WebMessageReceivedArgs final
    : public StandinObject<WebMessageReceivedArgs, ICoreWebView2WebMessageReceivedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2WebMessageReceivedEventArgs";
    using Answered = std::tuple<ICoreWebView2WebMessageReceivedEventArgs>;

    WebMessageReceivedArgs(std::wstring source, std::wstring json)
        : source_(std::move(source)), json_(std::move(json)) {}

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override;
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override;
    // Only a message that is a string: anything else fails with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

private:
    std::wstring source_;
    std::wstring json_;
};

// Carries just the kind of process that failed, and offers the handler no decision.
class ProcessFailedArgs final
    : public StandinObject<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2ProcessFailedEventArgs";
    using Answered = std::tuple<ICoreWebView2ProcessFailedEventArgs>;

    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}

    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// A key pressed or released while the web view has the focus, as the window message `message`
// (WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP) with its parameters.
class AcceleratorKeyPressedArgs final
    : public StandinObject<AcceleratorKeyPressedArgs, ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2AcceleratorKeyPressedEventArgs";
    using Answered = std::tuple<ICoreWebView2AcceleratorKeyPressedEventArgs>;

    // Takes the message parameters raw. The getters decode them on demand, so the message and its
    // lParam must belong together: the key kind comes from the message, the released flag from bit
    // 31 of details.
    AcceleratorKeyPressedArgs(UINT message, WPARAM key, LPARAM details)
        : message_(message), key_(key), details_(details) {}

    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override;
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* details) override;
    HRESULT STDMETHODCALLTYPE
    get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;

    // Any nonzero value a handler has put counts as handled. There is no deferral, so the handler
    // has to decide before it returns.
    [[nodiscard]] bool handled() const { return handled_ != FALSE; }

private:
    UINT message_;
    WPARAM key_;
    LPARAM details_;
    BOOL handled_ = FALSE;
};

}  // namespace brevix::standin
