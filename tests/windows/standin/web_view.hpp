/*
 * Declares a simulated web view that is driven from two sides: a host calls it through the COM
 * interfaces, while a test's plan uses the plain C++ methods for what a page, a user or a lost
 * process would do. A navigation sits in one optional slot, and its private steps name it by
 * number, so a step that comes late can be told from one that belongs to the current navigation.
 * What happens to it reaches the host through handler lists, one for each event. The view's number
 * and its closed flag live in the ViewCore, not in this object.
 */
#pragma once
// ICoreWebView2: navigation (the program's own scheme through WebResourceRequested, loopback
// http:// through a real GET), scripts (logged, answered with null), the documented events,
// and the process failures a test plans.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/event_args.hpp"
#include "standin/http_get.hpp"
#include "standin/settings.hpp"
#include "standin/view_core.hpp"
#include "standin/web_view_later.hpp"

namespace brevix::standin {

// WebViewLaterVersions derives from ICoreWebView2_13, so this one object carries the whole chain
// of versions. It overrides the methods of the first interface and get_Profile itself; the
// versions between get their bodies from that base, which calls back into left_out here.
class WebView final : public StandinObject<WebView, WebViewLaterVersions> {
public:
    // The runtime test expects a call from the wrong thread to be logged as
    // ICoreWebView2::Navigate, this name followed by the method's. Answered names every version by
    // itself because each COM interface has its own IID, even though they form one inheritance
    // chain.
    static constexpr const char* interface_name = "ICoreWebView2";
    using Answered = std::tuple<ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3, ICoreWebView2_4,
                                ICoreWebView2_5, ICoreWebView2_6, ICoreWebView2_7, ICoreWebView2_8,
                                ICoreWebView2_9, ICoreWebView2_10, ICoreWebView2_11,
                                ICoreWebView2_12, ICoreWebView2_13>;

    // The core is shared, not owned alone: the view reads its id and closed flag from it, so the
    // core must not be null and stays alive at least as long as the view.
    explicit WebView(std::shared_ptr<ViewCore> core);

    [[nodiscard]] int id() const { return core_->id; }
    // The controller's Close: no more events, every later call fails.
    void close();
    // In a fault plan these exits are written as render_process1@20, with a number and a delay,
    // and browser_process@1500, with a delay only. Once the browser process is gone, usable
    // refuses the host's calls as it does for a closed view.
    void render_process_exited();
    void browser_process_exited();
    // A page asks for a new window (window.open or target=_blank), as a user's click would.
    void request_new_window(std::wstring uri, RequestedFeatures features = {});
    [[nodiscard]] bool has_navigated() const { return navigated_; }
    // Navigates as Navigate does, logged the same way.
    void navigate_to(std::wstring uri, bool user_initiated);
    // From now on the page objects to being left (a beforeunload handler with unsaved work):
    // a navigation away asks the host first through ScriptDialogOpening.
    void page_has_unsaved_work(std::wstring message);
    // The page runs window.chrome.webview.postMessage with this JSON.
    void page_posts_message(std::wstring json);
    // Dereferences settings_, so that pointer must be set. The reference is good only while
    // something holds the Settings object, and it can be changed through it although this method
    // is const, because a const ComPtr does not make its target const.
    [[nodiscard]] Settings& settings() const { return *settings_.Get(); }
    // The address of the document shown (or being loaded).
    [[nodiscard]] const std::wstring& source() const { return source_; }

    // As COM requires, the host receives a reference of its own and has to release it.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    // The text is handed over as a CoTaskMem string, which the caller frees, as for the other
    // LPWSTR results of this API.
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    // S_OK means only that the request was taken: the result comes later through
    // NavigationCompleted. The runtime test gets RPC_E_WRONG_THREAD from a foreign thread and
    // ERROR_INVALID_STATE, as an HRESULT, after Close.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    // A navigation can raise this more than once, since a redirect raises it again. One that the
    // page refuses to be left for does not raise it at all.
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override;
    // Also reports navigations that came to nothing: when the host does not accept leaving a page
    // with unsaved work, this arrives with OPERATION_CANCELED and no NavigationStarting before it.
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE
    remove_FrameNavigationCompleted(EventRegistrationToken token) override;
    // The host can take a deferral on the arguments; the navigation then waits until it is
    // completed. Without a call to Accept the answer is to stay.
    HRESULT STDMETHODCALLTYPE
    add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    // The id that RemoveScriptToExecuteOnDocumentCreated takes is given to the handler after the
    // call has returned, not by the call itself.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    // The handler runs after the call has returned and receives the JSON text null, whatever the
    // script says.
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
                   ICoreWebView2CapturePreviewCompletedHandler* handler) override;
    // Loads the document again, so NavigationCompleted follows and the web message setting is
    // taken over anew for the reloaded document.
    HRESULT STDMETHODCALLTYPE Reload() override;
    // Whether this succeeds depends on document_has_web_messages_, not on the setting's present
    // value: turning the setting off takes effect here only after the next load.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR method, LPCWSTR parameters,
        ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override;
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override;
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override;
    HRESULT STDMETHODCALLTYPE GoBack() override;
    HRESULT STDMETHODCALLTYPE GoForward() override;
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    // If the handler takes a deferral, the outcome is neither settled nor logged until the
    // deferral is completed.
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
    // A null name gives E_INVALIDARG. Other calls are logged with the name and the variant's type,
    // so a test can see what a host exposes to a page.
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE
    add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override;
    // ICoreWebView2_13: the one profile of the environment's user data folder.
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override;

private:
    // The base class's generated methods reach this through the virtual call, so it can be private
    // here although it is protected there.
    [[nodiscard]] HRESULT left_out(const char* method) const override {
        return unsupported(method);
    }

    // One record for a navigation over its whole life. A redirect keeps the id and changes uri, so
    // steps that hold the number still find the navigation under its new address.
    struct Navigation {
        UINT64 id = 0;
        std::wstring uri;
        bool user_initiated = false;
        bool started = false;     // NavigationStarting was raised
        bool redirected = false;  // uri is where a redirect led
        int redirects = 0;
    };

    // enter() and then the view's own state: closed, or its browser process gone.
    HRESULT usable(const char* method) const;
    // Runs `step` later on this web view, if it is still alive and open then.
    template <class Step>
    void later(Step step);

    // Takes the address by value because the navigation goes on after the caller, and perhaps its
    // string, is gone.
    void begin(std::wstring uri, bool user_initiated);
    void cancel_current();
    // Has the parameters of begin and no navigation number: the host's answer decides whether
    // NavigationStarting is raised at all.
    void ask_before_leaving(std::wstring uri, bool user_initiated);
    void raise_starting(UINT64 navigation);
    void fetch(UINT64 navigation);
    // The ComPtr passed by value keeps the arguments, and with them the host's response, alive
    // until this step has run.
    void read_response(UINT64 navigation, ComPtr<WebResourceRequestedArgs> args);
    void http_answered(UINT64 navigation, HttpOutcome outcome);
    // The current navigation goes on to `uri`, as a redirect: NavigationStarting again.
    void redirect(UINT64 navigation, std::wstring uri);
    void complete_locally(UINT64 navigation);
    // The current navigation `navigation`, if it still is, ends with this outcome.
    void finish(UINT64 navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error, int status);
    // Takes the record itself and not a number, so it can report a navigation that current_ no
    // longer holds.
    void complete(const Navigation& navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error,
                  int status);
    // Guards the steps that run later. If navigation 1 waits for an answer while 2 takes the slot,
    // is_current(1) compares 2 with 1 and gives false. The order matters: current_ must be known
    // to hold a value before its id is read.
    [[nodiscard]] bool is_current(UINT64 navigation) const {
        return !core_->closed && current_ && current_->id == navigation;
    }
    // Looks at the address alone; the resource context stored beside each filter is not passed in.
    [[nodiscard]] bool filtered(const std::wstring& uri) const;
    void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // The runtime test finds kind and message in the log's host_message line, as string and back
    // for PostWebMessageAsString.
    HRESULT post_to_page(const char* method, const char* kind, LPCWSTR message);

    std::shared_ptr<ViewCore> core_;
    ComPtr<Settings> settings_;
    // A view that has not navigated yet already has this address, so the address cannot tell
    // whether a navigation took place; navigated_ is kept for that.
    std::wstring source_ = L"about:blank";
    bool navigated_ = false;
    // Holds one navigation at most, and is empty when none is under way.
    std::optional<Navigation> current_;
    // Optional, not just a string, so that a page which objects with an empty text differs from
    // one that does not object. It belongs to the document: after the page has been left, the next
    // navigation asks nothing.
    std::optional<std::wstring> unsaved_work_;  // the page's beforeunload text, when it objects
    // IsWebMessageEnabled as it was when the current document loaded: it holds for that
    // document, whatever the setting is changed to afterwards.
    bool document_has_web_messages_ = true;
    std::int64_t document_scripts_ = 0;  // AddScriptToExecuteOnDocumentCreated calls
    // A vector, so the same address and context can be held more than once and the order of adding
    // is kept.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;

    EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    EventHandlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
    EventHandlers<ICoreWebView2SourceChangedEventHandler> source_changed_;
    EventHandlers<ICoreWebView2HistoryChangedEventHandler> history_changed_;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    // Frame events use the same handler interfaces as the main document's, so only these separate
    // lists keep the two apart; the compiler would not notice a mix-up.
    EventHandlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_;
    EventHandlers<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening_;
    EventHandlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    EventHandlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    EventHandlers<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_;
    EventHandlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
    EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
    EventHandlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
};

}  // namespace brevix::standin
