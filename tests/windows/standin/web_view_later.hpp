/*
 * Fills in the middle versions of the web view interface with methods that do nothing but report
 * failure, so that a class further down can be instantiated without writing them out. A macro
 * turns a name and its parameter types into an override: get_IsMuted with BOOL* becomes a method
 * that returns left_out("get_IsMuted"). The parameters stay unnamed because no body uses them, and
 * with no types given, as for Resume, the list is simply empty. Every generated method leads to
 * the one virtual left_out, which the derived class supplies. The macro is undefined at the end so
 * that it does not reach files that include this one.
 */
#pragma once
// The web view's interfaces from ICoreWebView2_2 to ICoreWebView2_12, which the stand-in leaves
// out: a host reaches ICoreWebView2_13 (the profile) through them, and each of their methods
// fails as a left-out method does (after the owner-thread check).

#include "standin/sdk.hpp"

namespace brevix::standin {

// One left-out method, by its name and its parameters' types: 44 of them read better one
// line each than written out in full.
#define BREVIX_STANDIN_LEFT_OUT(method, ...)                 \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { \
        return left_out(#method);                            \
    }

// Remains abstract: left_out, the methods of the first interface and get_Profile are still to be
// supplied by the derived class. The override in each generated method makes the compiler compare
// it with the SDK's declaration, so a wrong name or parameter type fails to build. Output
// parameters are left untouched: after get_IsMuted the caller's BOOL holds what it held before, so
// a host must look at the HRESULT first. To give one of these methods real behaviour, override it
// in the derived class; the virtual call then goes there and no longer to left_out.
class WebViewLaterVersions : public ICoreWebView2_13 {
protected:
    // The owner-thread check, then E_NOTIMPL.
    [[nodiscard]] virtual HRESULT left_out(const char* method) const = 0;

public:
    // ICoreWebView2_2
    BREVIX_STANDIN_LEFT_OUT(add_WebResourceResponseReceived,
                            ICoreWebView2WebResourceResponseReceivedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_WebResourceResponseReceived, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
    BREVIX_STANDIN_LEFT_OUT(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_DOMContentLoaded, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(get_CookieManager, ICoreWebView2CookieManager**)
    BREVIX_STANDIN_LEFT_OUT(get_Environment, ICoreWebView2Environment**)
    // ICoreWebView2_3
    BREVIX_STANDIN_LEFT_OUT(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
    BREVIX_STANDIN_LEFT_OUT(Resume)
    BREVIX_STANDIN_LEFT_OUT(get_IsSuspended, BOOL*)
    BREVIX_STANDIN_LEFT_OUT(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR,
                            COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
    BREVIX_STANDIN_LEFT_OUT(ClearVirtualHostNameToFolderMapping, LPCWSTR)
    // ICoreWebView2_4
    BREVIX_STANDIN_LEFT_OUT(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_FrameCreated, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(add_DownloadStarting, ICoreWebView2DownloadStartingEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_DownloadStarting, EventRegistrationToken)
    // ICoreWebView2_5
    BREVIX_STANDIN_LEFT_OUT(add_ClientCertificateRequested,
                            ICoreWebView2ClientCertificateRequestedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_ClientCertificateRequested, EventRegistrationToken)
    // ICoreWebView2_6
    BREVIX_STANDIN_LEFT_OUT(OpenTaskManagerWindow)
    // ICoreWebView2_7
    BREVIX_STANDIN_LEFT_OUT(PrintToPdf, LPCWSTR, ICoreWebView2PrintSettings*,
                            ICoreWebView2PrintToPdfCompletedHandler*)
    // ICoreWebView2_8
    BREVIX_STANDIN_LEFT_OUT(add_IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_IsMutedChanged, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(get_IsMuted, BOOL*)
    BREVIX_STANDIN_LEFT_OUT(put_IsMuted, BOOL)
    BREVIX_STANDIN_LEFT_OUT(add_IsDocumentPlayingAudioChanged,
                            ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_IsDocumentPlayingAudioChanged, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(get_IsDocumentPlayingAudio, BOOL*)
    // ICoreWebView2_9
    BREVIX_STANDIN_LEFT_OUT(add_IsDefaultDownloadDialogOpenChanged,
                            ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_IsDefaultDownloadDialogOpenChanged, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(get_IsDefaultDownloadDialogOpen, BOOL*)
    BREVIX_STANDIN_LEFT_OUT(OpenDefaultDownloadDialog)
    BREVIX_STANDIN_LEFT_OUT(CloseDefaultDownloadDialog)
    BREVIX_STANDIN_LEFT_OUT(get_DefaultDownloadDialogCornerAlignment,
                            COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*)
    BREVIX_STANDIN_LEFT_OUT(put_DefaultDownloadDialogCornerAlignment,
                            COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT)
    BREVIX_STANDIN_LEFT_OUT(get_DefaultDownloadDialogMargin, POINT*)
    BREVIX_STANDIN_LEFT_OUT(put_DefaultDownloadDialogMargin, POINT)
    // ICoreWebView2_10
    BREVIX_STANDIN_LEFT_OUT(add_BasicAuthenticationRequested,
                            ICoreWebView2BasicAuthenticationRequestedEventHandler*,
                            EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_BasicAuthenticationRequested, EventRegistrationToken)
    // ICoreWebView2_11
    BREVIX_STANDIN_LEFT_OUT(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR,
                            ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    BREVIX_STANDIN_LEFT_OUT(add_ContextMenuRequested,
                            ICoreWebView2ContextMenuRequestedEventHandler*, EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_ContextMenuRequested, EventRegistrationToken)
    // ICoreWebView2_12
    BREVIX_STANDIN_LEFT_OUT(add_StatusBarTextChanged,
                            ICoreWebView2StatusBarTextChangedEventHandler*, EventRegistrationToken*)
    BREVIX_STANDIN_LEFT_OUT(remove_StatusBarTextChanged, EventRegistrationToken)
    BREVIX_STANDIN_LEFT_OUT(get_StatusBarText, LPWSTR*)
};

#undef BREVIX_STANDIN_LEFT_OUT

}  // namespace brevix::standin
