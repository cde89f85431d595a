/*
 * Implements the argument objects that event handlers receive: navigation, new windows, script
 * dialogs, process failures, accelerator keys and web messages. A method first calls enter with
 * its own name and returns at once if that fails. After that, getters copy a stored or fixed value
 * to the host, while setters leave the host's decision in a field of the object. For new windows
 * and dialogs the host can also take a deferral and decide after its handler has returned.
 */
#include "standin/event_args.hpp"

#include "standin/log.hpp"

#include <cstdint>

#include "platform/wide_text.hpp"
#include "standin/json_line.hpp"

namespace brevix::standin {

// The flags are turned into BOOL once here, so the getters can pass them out unchanged. One header
// object, made with an empty list, serves every get_RequestHeaders call on these arguments.
NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user_initiated,
                                               bool redirected, UINT64 navigation_id)
    : uri_(std::move(uri)),
      user_initiated_(user_initiated ? TRUE : FALSE),
      redirected_(redirected ? TRUE : FALSE),
      navigation_id_(navigation_id),
      headers_(make_object<RequestHeaders>(HeaderList{})) {}

// By COM's rules for strings handed out, the host frees the text with CoTaskMemFree. The same goes
// for the other string getters here.
HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_Uri(LPWSTR* uri) {
    const HRESULT entered = enter("get_Uri");
    return FAILED(entered) ? entered : co_task_text(uri_, uri);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_IsUserInitiated(BOOL* user_initiated) {
    const HRESULT entered = enter("get_IsUserInitiated");
    return FAILED(entered) ? entered : put_out(user_initiated, user_initiated_);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_IsRedirected(BOOL* redirected) {
    const HRESULT entered = enter("get_IsRedirected");
    return FAILED(entered) ? entered : put_out(redirected, redirected_);
}

HRESULT STDMETHODCALLTYPE
NavigationStartingArgs::get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) {
    // The interface type is named below because headers_ was made as the concrete RequestHeaders
    // class, while the out pointer is of the interface type.
    const HRESULT entered = enter("get_RequestHeaders");
    return FAILED(entered)
               ? entered
               : put_out_object<ICoreWebView2HttpRequestHeaders>(headers, headers_.Get());
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_Cancel(BOOL* cancel) {
    const HRESULT entered = enter("get_Cancel");
    return FAILED(entered) ? entered : put_out(cancel, cancel_);
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::put_Cancel(BOOL cancel) {
    if (const HRESULT entered = enter("put_Cancel"); FAILED(entered)) {
        return entered;
    }
    // A later call overwrites an earlier one, so if several handlers set this on the same
    // arguments, the last one decides.
    cancel_ = cancel;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_NavigationId(UINT64* navigation_id) {
    const HRESULT entered = enter("get_NavigationId");
    return FAILED(entered) ? entered : put_out(navigation_id, navigation_id_);
}

HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_IsSuccess(BOOL* success) {
    const HRESULT entered = enter("get_IsSuccess");
    return FAILED(entered) ? entered : put_out(success, success_);
}

// The error goes out whatever success_ says, so a host reads get_IsSuccess first to know whether
// the status matters.
HRESULT STDMETHODCALLTYPE
NavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* error) {
    const HRESULT entered = enter("get_WebErrorStatus");
    return FAILED(entered) ? entered : put_out(error, error_);
}

// Navigation ids are how a WebView2 host pairs this event with the NavigationStarting before it,
// so both argument objects of one navigation need the same value.
HRESULT STDMETHODCALLTYPE NavigationCompletedArgs::get_NavigationId(UINT64* navigation_id) {
    const HRESULT entered = enter("get_NavigationId");
    return FAILED(entered) ? entered : put_out(navigation_id, navigation_id_);
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_Uri(LPWSTR* uri) {
    const HRESULT entered = enter("get_Uri");
    return FAILED(entered) ? entered : co_task_text(uri_, uri);
}

// As documented: set once, to a web view that has not navigated yet (the runtime replaces its
// contents with the new window's).
HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::put_NewWindow(ICoreWebView2* new_window) {
    if (const HRESULT entered = enter("put_NewWindow"); FAILED(entered)) {
        return entered;
    }
    // The three refusals share one result code, so only the reason in the log tells them apart.
    const auto refused = [](const char* why) {
        write_log(LogLine("new_window_refused").text("why", std::string_view(why)));
        return E_INVALIDARG;
    };
    // Tested first, so after a success even a null pointer is refused for this reason. A refused
    // call leaves new_window_ as it was, and a host whose first try was refused can still set a
    // window.
    if (new_window_) {
        return refused("the new window was set already");
    }
    if (new_window == nullptr) {
        return refused("no web view");
    }
    // Null has been turned away above, so this check gets a real web view.
    if (web_view_has_navigated(new_window)) {
        return refused("the web view has navigated");
    }
    new_window_ = new_window;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_NewWindow(ICoreWebView2** new_window) {
    const HRESULT entered = enter("get_NewWindow");
    return FAILED(entered) ? entered : put_out_object(new_window, new_window_.Get());
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::put_Handled(BOOL handled) {
    if (const HRESULT entered = enter("put_Handled"); FAILED(entered)) {
        return entered;
    }
    // Kept apart from the new window: setting one does not change the other, and the two calls may
    // come in either order.
    handled_ = handled;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_Handled(BOOL* handled) {
    const HRESULT entered = enter("get_Handled");
    return FAILED(entered) ? entered : put_out(handled, handled_);
}

// A fixed answer: new window requests count as started by the user here, so a host's branch for
// windows opened without a user gesture is not reached through this value.
HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::get_IsUserInitiated(BOOL* user_initiated) {
    const HRESULT entered = enter("get_IsUserInitiated");
    return FAILED(entered) ? entered : put_out<BOOL>(user_initiated, TRUE);
}

// With a deferral out, put_NewWindow and put_Handled may still come after the event handler has
// returned, so their fields are not final until the deferral is completed.
HRESULT STDMETHODCALLTYPE NewWindowRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    const HRESULT entered = enter("GetDeferral");
    return FAILED(entered) ? entered : gate_->take(deferral);
}

HRESULT STDMETHODCALLTYPE
NewWindowRequestedArgs::get_WindowFeatures(ICoreWebView2WindowFeatures** features) {
    if (const HRESULT entered = enter("get_WindowFeatures"); FAILED(entered)) {
        return entered;
    }
    // The pointer is checked before anything is made, because the result is written to it
    // directly. Each call makes a new object and passes its reference to the caller.
    if (features == nullptr) {
        return E_POINTER;
    }
    *features = make_object<WindowFeatures>(features_).Detach();
    return S_OK;
}

// Position and size are optional independently of each other, so a page can give one without the
// other.
HRESULT STDMETHODCALLTYPE WindowFeatures::get_HasPosition(BOOL* value) {
    const HRESULT entered = enter("get_HasPosition");
    return FAILED(entered) ? entered : put_out<BOOL>(value, features_.position ? TRUE : FALSE);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_HasSize(BOOL* value) {
    const HRESULT entered = enter("get_HasSize");
    return FAILED(entered) ? entered : put_out<BOOL>(value, features_.size ? TRUE : FALSE);
}

// Without a position this answers 0, which is also a valid coordinate; only get_HasPosition tells
// the two apart. A position of {100, 50} gives left 100 and top 50.
HRESULT STDMETHODCALLTYPE WindowFeatures::get_Left(UINT32* value) {
    const HRESULT entered = enter("get_Left");
    return FAILED(entered)
               ? entered
               : put_out<UINT32>(value, features_.position.value_or(std::pair{0U, 0U}).first);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Top(UINT32* value) {
    const HRESULT entered = enter("get_Top");
    return FAILED(entered)
               ? entered
               : put_out<UINT32>(value, features_.position.value_or(std::pair{0U, 0U}).second);
}

// The size pair holds the width first, so the height is its second part: {640, 480} gives height
// 480 and width 640. With no size both are 0.
HRESULT STDMETHODCALLTYPE WindowFeatures::get_Height(UINT32* value) {
    const HRESULT entered = enter("get_Height");
    return FAILED(entered)
               ? entered
               : put_out<UINT32>(value, features_.size.value_or(std::pair{0U, 0U}).second);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_Width(UINT32* value) {
    const HRESULT entered = enter("get_Width");
    return FAILED(entered)
               ? entered
               : put_out<UINT32>(value, features_.size.value_or(std::pair{0U, 0U}).first);
}

// A page's window never asks for bars here.
HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayMenuBar(BOOL* value) {
    const HRESULT entered = enter("get_ShouldDisplayMenuBar");
    return FAILED(entered) ? entered : put_out<BOOL>(value, FALSE);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayStatus(BOOL* value) {
    const HRESULT entered = enter("get_ShouldDisplayStatus");
    return FAILED(entered) ? entered : put_out<BOOL>(value, FALSE);
}

HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayToolbar(BOOL* value) {
    const HRESULT entered = enter("get_ShouldDisplayToolbar");
    return FAILED(entered) ? entered : put_out<BOOL>(value, FALSE);
}

// The one display flag that is TRUE. Like the three before it, the answer is fixed and does not
// depend on features_.
HRESULT STDMETHODCALLTYPE WindowFeatures::get_ShouldDisplayScrollBars(BOOL* value) {
    const HRESULT entered = enter("get_ShouldDisplayScrollBars");
    return FAILED(entered) ? entered : put_out<BOOL>(value, TRUE);
}

HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::get_Uri(LPWSTR* uri) {
    const HRESULT entered = enter("get_Uri");
    return FAILED(entered) ? entered : co_task_text(uri_, uri);
}

HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) {
    const HRESULT entered = enter("get_Kind");
    return FAILED(entered) ? entered : put_out(kind, kind_);
}

HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::get_Message(LPWSTR* message) {
    const HRESULT entered = enter("get_Message");
    return FAILED(entered) ? entered : co_task_text(message_, message);
}

// Only records the decision, and no method here takes it back. The result text is stored
// separately, so the host may call put_ResultText before or after this.
HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::Accept() {
    if (const HRESULT entered = enter("Accept"); FAILED(entered)) {
        return entered;
    }
    accepted_ = true;
    return S_OK;
}

// No default text is kept for dialogs, so a prompt reports an empty one whatever its page asked
// for.
HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::get_DefaultText(LPWSTR* text) {
    const HRESULT entered = enter("get_DefaultText");
    return FAILED(entered) ? entered : co_task_text(std::wstring(), text);
}

HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::get_ResultText(LPWSTR* text) {
    const HRESULT entered = enter("get_ResultText");
    return FAILED(entered) ? entered : co_task_text(result_text_, text);
}

HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::put_ResultText(LPCWSTR text) {
    if (const HRESULT entered = enter("put_ResultText"); FAILED(entered)) {
        return entered;
    }
    // Null is replaced first, since a standard string must not be assigned from a null pointer.
    result_text_ = text != nullptr ? text : L"";
    return S_OK;
}

// Lets the host show its own dialog and call Accept or put_ResultText after the event handler has
// returned.
HRESULT STDMETHODCALLTYPE ScriptDialogOpeningArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    const HRESULT entered = enter("GetDeferral");
    return FAILED(entered) ? entered : gate_->take(deferral);
}

HRESULT STDMETHODCALLTYPE
ProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    const HRESULT entered = enter("get_ProcessFailedKind");
    return FAILED(entered) ? entered : put_out(kind, kind_);
}

HRESULT STDMETHODCALLTYPE
AcceleratorKeyPressedArgs::get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) {
    if (const HRESULT entered = enter("get_KeyEventKind"); FAILED(entered)) {
        return entered;
    }
    // The kind comes from the window message alone, not from the bits of the lParam. WM_KEYDOWN
    // has no case of its own: it and any other message end in the default as a plain key down.
    switch (message_) {
        case WM_KEYUP:
            return put_out(kind, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP);
        case WM_SYSKEYDOWN:
            return put_out(kind, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN);
        case WM_SYSKEYUP:
            return put_out(kind, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP);
        default:
            return put_out(kind, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
    }
}

// WPARAM has 64 bits in a 64-bit process, but virtual key codes fit in one byte, so the cast loses
// nothing.
HRESULT STDMETHODCALLTYPE AcceleratorKeyPressedArgs::get_VirtualKey(UINT* key) {
    const HRESULT entered = enter("get_VirtualKey");
    return FAILED(entered) ? entered : put_out(key, static_cast<UINT>(key_));
}

// Key messages use only the low 32 bits of the lParam. Bit 31 is set when a key is released, so
// the host sees a negative number then; the bits are unchanged.
HRESULT STDMETHODCALLTYPE AcceleratorKeyPressedArgs::get_KeyEventLParam(INT* details) {
    const HRESULT entered = enter("get_KeyEventLParam");
    return FAILED(entered) ? entered : put_out(details, static_cast<INT>(details_));
}

// The fields of the key message's lParam, as the SDK documents them.
HRESULT STDMETHODCALLTYPE
AcceleratorKeyPressedArgs::get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) {
    if (const HRESULT entered = enter("get_PhysicalKeyStatus"); FAILED(entered)) {
        return entered;
    }
    // Unsigned, so that shifting bit 31 down brings in zeros and not copies of the sign.
    const auto bits = static_cast<std::uint32_t>(details_);
    // The values follow the order of the SDK struct: repeat count, scan code, extended key, menu
    // key down, was down, released. An lParam of 0xC01E0001 gives repeat count 1, scan code 0x1E,
    // not extended, no menu key, was down and released, because of the top four bits 1100 only
    // bits 31 and 30 are set.
    return put_out(status, COREWEBVIEW2_PHYSICAL_KEY_STATUS{
                               bits & 0xFFFFu,
                               (bits >> 16) & 0xFFu,
                               (bits >> 24) & 1u ? TRUE : FALSE,
                               (bits >> 29) & 1u ? TRUE : FALSE,
                               (bits >> 30) & 1u ? TRUE : FALSE,
                               (bits >> 31) & 1u ? TRUE : FALSE,
                           });
}

HRESULT STDMETHODCALLTYPE AcceleratorKeyPressedArgs::get_Handled(BOOL* handled) {
    const HRESULT entered = enter("get_Handled");
    return FAILED(entered) ? entered : put_out(handled, handled_);
}

HRESULT STDMETHODCALLTYPE AcceleratorKeyPressedArgs::put_Handled(BOOL handled) {
    if (const HRESULT entered = enter("put_Handled"); FAILED(entered)) {
        return entered;
    }
    // The last value written counts, so a later handler can take back what an earlier one set.
    handled_ = handled;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebMessageReceivedArgs::get_Source(LPWSTR* source) {
    const HRESULT entered = enter("get_Source");
    return FAILED(entered) ? entered : co_task_text(source_, source);
}

// Gives the message as it is stored, so a string sent by the page still has its JSON quotes here.
// TryGetWebMessageAsString is the way to the bare text.
HRESULT STDMETHODCALLTYPE WebMessageReceivedArgs::get_WebMessageAsJson(LPWSTR* json) {
    const HRESULT entered = enter("get_WebMessageAsJson");
    return FAILED(entered) ? entered : co_task_text(json_, json);
}

HRESULT STDMETHODCALLTYPE WebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* text) {
    if (const HRESULT entered = enter("TryGetWebMessageAsString"); FAILED(entered)) {
        return entered;
    }
    // Checked here because the pointer is set to null next, before the message is looked at; a
    // host that ignores the failure then finds null and not a stale pointer.
    if (text == nullptr) {
        return E_POINTER;
    }
    *text = nullptr;
    // The stored JSON is wide text while the parser takes narrow text, so it is converted before
    // and the result back afterwards. The message "hi" with its quotes comes out as hi; if there
    // is no string content, the host gets E_INVALIDARG and text stays null.
    const auto content = json_string_content(platform::from_wide(json_));
    return content ? co_task_text(platform::to_wide(*content), text) : E_INVALIDARG;
}

}  // namespace brevix::standin
