/*
 * Implements the COM objects through which a host inspects a web resource request and supplies a
 * response. The event arguments create the request, hold the response the host sets, and hand out
 * deferrals from a shared gate. Request and response each own a headers object, which checks its
 * arguments where needed and leaves the work to a HeaderStore, an ordered list in which names may
 * repeat and compare without case. Enumerations are given out as separate iterator objects. The
 * COM methods call enter() first and return its failure before they look at arguments or state.
 */
#include "standin/web_resource.hpp"

#include <cwctype>

namespace brevix::standin {

namespace {

// Compares character by character after lower-casing, so "Content-Type" and "content-type" are the
// same header. The size check comes first because the loop indexes both texts by the length of the
// left one.
bool same_name(std::wstring_view left, std::wstring_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t index = 0; index < left.size(); ++index) {
        if (std::towlower(left[index]) != std::towlower(right[index])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads the header at the current position without moving on; calling it again gives the same
// header until MoveNext() is called.
HRESULT STDMETHODCALLTYPE HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    if (const HRESULT entered = enter("GetCurrentHeader"); FAILED(entered)) {
        return entered;
    }
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    // True for an empty list from the start, and for any list once MoveNext() has gone past the
    // last header.
    if (position_ >= headers_.size()) {
        return invalid_state;
    }
    if (const HRESULT copied = co_task_text(headers_[position_].first, name); FAILED(copied)) {
        return copied;
    }
    return co_task_text(headers_[position_].second, value);
}

HRESULT STDMETHODCALLTYPE HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
    if (const HRESULT entered = enter("get_HasCurrentHeader"); FAILED(entered)) {
        return entered;
    }
    return put_out<BOOL>(has_current, position_ < headers_.size() ? TRUE : FALSE);
}

// Reports whether a header is there after the step, not whether a step was taken. With two headers
// the first call gives TRUE and the second FALSE; further calls stay at the end and give FALSE
// again, so the position cannot run beyond the list's size.
HRESULT STDMETHODCALLTYPE HeaderIterator::MoveNext(BOOL* has_next) {
    if (const HRESULT entered = enter("MoveNext"); FAILED(entered)) {
        return entered;
    }
    if (position_ < headers_.size()) {
        ++position_;
    }
    return put_out<BOOL>(has_next, position_ < headers_.size() ? TRUE : FALSE);
}

// Gives the first header of that name in list order; use get_all() for the values of a repeated
// one.
HRESULT HeaderStore::get(LPCWSTR name, LPWSTR* value) const {
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    for (const auto& [header, text] : headers_) {
        if (same_name(header, name)) {
            return co_task_text(text, value);
        }
    }
    *value = nullptr;
    // A missing header is a failure code, unlike a header with an empty value, which is found and
    // succeeds. The output is cleared first so the caller is not left with an old pointer.
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// Collects the matching headers in list order and gives them to a new iterator. No match is still
// a success: the iterator is then empty and its get_HasCurrentHeader() gives FALSE. Detach()
// passes the object's reference to the caller, who must release it.
HRESULT HeaderStore::get_all(LPCWSTR name,
                             ICoreWebView2HttpHeadersCollectionIterator** iterator) const {
    if (name == nullptr || iterator == nullptr) {
        return E_POINTER;
    }
    HeaderList matching;
    for (const auto& entry : headers_) {
        if (same_name(entry.first, name)) {
            matching.push_back(entry);
        }
    }
    *iterator = make_object<HeaderIterator>(std::move(matching)).Detach();
    return S_OK;
}

// Answers FALSE with a success code when the name is missing, where get() would fail.
HRESULT HeaderStore::contains(LPCWSTR name, BOOL* value) const {
    if (name == nullptr) {
        return E_POINTER;
    }
    bool found = false;
    for (const auto& entry : headers_) {
        found = found || same_name(entry.first, name);
    }
    return put_out<BOOL>(value, found ? TRUE : FALSE);
}

// Like get_all() but over every header; the caller owns the returned reference here too.
HRESULT HeaderStore::iterate(ICoreWebView2HttpHeadersCollectionIterator** iterator) const {
    if (iterator == nullptr) {
        return E_POINTER;
    }
    *iterator = make_object<HeaderIterator>(headers_).Detach();
    return S_OK;
}

// Replaces all headers of that name with one, which goes to the end of the list. With A: 1, B: 2
// and a: 3, setting A to 4 leaves B: 2 and A: 4.
void HeaderStore::set(LPCWSTR name, LPCWSTR value) {
    remove(name);
    append(name, value);
}

// Adds without looking for the name, so a repeated header such as Set-Cookie keeps each of its
// values. Neither pointer may be null, since strings are built from both; the COM methods check
// this before they call.
void HeaderStore::append(LPCWSTR name, LPCWSTR value) {
    headers_.emplace_back(name, value);
}

// Removes every header of that name, not just the first, and does nothing when there is none.
void HeaderStore::remove(LPCWSTR name) {
    std::erase_if(headers_, [&](const auto& entry) { return same_name(entry.first, name); });
}

// The lookup for C++ callers: the first value of that name, or an empty string. A missing header
// and one with an empty value look the same here; contains() tells them apart.
std::wstring HeaderStore::value_of(std::wstring_view name) const {
    for (const auto& [header, text] : headers_) {
        if (same_name(header, name)) {
            return text;
        }
    }
    return L"";
}

// Null pointers are checked in the store, not here, so the getters of request and response headers
// give the same results.
HRESULT STDMETHODCALLTYPE RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    const HRESULT entered = enter("GetHeader");
    return FAILED(entered) ? entered : store_.get(name, value);
}

HRESULT STDMETHODCALLTYPE
RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) {
    const HRESULT entered = enter("GetHeaders");
    return FAILED(entered) ? entered : store_.get_all(name, value);
}

HRESULT STDMETHODCALLTYPE RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
    const HRESULT entered = enter("Contains");
    return FAILED(entered) ? entered : store_.contains(name, value);
}

// Checks for null here because HeaderStore::set() returns nothing and could not report it.
HRESULT STDMETHODCALLTYPE RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    if (const HRESULT entered = enter("SetHeader"); FAILED(entered)) {
        return entered;
    }
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    store_.set(name, value);
    return S_OK;
}

// Succeeds even when no header has that name, so a host need not ask Contains() first.
HRESULT STDMETHODCALLTYPE RequestHeaders::RemoveHeader(LPCWSTR name) {
    if (const HRESULT entered = enter("RemoveHeader"); FAILED(entered)) {
        return entered;
    }
    if (name == nullptr) {
        return E_POINTER;
    }
    store_.remove(name);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
    const HRESULT entered = enter("GetIterator");
    return FAILED(entered) ? entered : store_.iterate(value);
}

// Response headers are added to, where SetHeader() of the request headers replaces: calling this
// twice with one name leaves two headers.
HRESULT STDMETHODCALLTYPE ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    if (const HRESULT entered = enter("AppendHeader"); FAILED(entered)) {
        return entered;
    }
    if (name == nullptr || value == nullptr) {
        return E_POINTER;
    }
    store_.append(name, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
    const HRESULT entered = enter("Contains");
    return FAILED(entered) ? entered : store_.contains(name, value);
}

HRESULT STDMETHODCALLTYPE ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
    const HRESULT entered = enter("GetHeader");
    return FAILED(entered) ? entered : store_.get(name, value);
}

HRESULT STDMETHODCALLTYPE
ResponseHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) {
    const HRESULT entered = enter("GetHeaders");
    return FAILED(entered) ? entered : store_.get_all(name, value);
}

HRESULT STDMETHODCALLTYPE
ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
    const HRESULT entered = enter("GetIterator");
    return FAILED(entered) ? entered : store_.iterate(value);
}

// Starts with two headers so that a host reading the request finds the kind it would see from a
// browser. They are ordinary entries, which SetHeader() and RemoveHeader() can change.
WebResourceRequest::WebResourceRequest(std::wstring uri)
    : uri_(std::move(uri)),
      headers_(make_object<RequestHeaders>(HeaderList{
          {L"Accept", L"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
          {L"User-Agent", L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) BrevixStandin/1.0"},
      })) {}

HRESULT STDMETHODCALLTYPE WebResourceRequest::get_Uri(LPWSTR* uri) {
    const HRESULT entered = enter("get_Uri");
    return FAILED(entered) ? entered : co_task_text(uri_, uri);
}

// Stores the text as given, without parsing it; null is refused because a string cannot be
// assigned from it.
HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Uri(LPCWSTR uri) {
    if (const HRESULT entered = enter("put_Uri"); FAILED(entered)) {
        return entered;
    }
    if (uri == nullptr) {
        return E_POINTER;
    }
    uri_ = uri;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::get_Method(LPWSTR* method) {
    const HRESULT entered = enter("get_Method");
    return FAILED(entered) ? entered : co_task_text(method_, method);
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Method(LPCWSTR method) {
    if (const HRESULT entered = enter("put_Method"); FAILED(entered)) {
        return entered;
    }
    if (method == nullptr) {
        return E_POINTER;
    }
    method_ = method;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceRequest::get_Content(IStream** content) {
    const HRESULT entered = enter("get_Content");
    return FAILED(entered) ? entered : put_out_object(content, content_.Get());
}

// Null is accepted, unlike for the text properties, and leaves the request without a body.
HRESULT STDMETHODCALLTYPE WebResourceRequest::put_Content(IStream* content) {
    if (const HRESULT entered = enter("put_Content"); FAILED(entered)) {
        return entered;
    }
    content_ = content;
    return S_OK;
}

// Hands out the request's own headers object, so changes made through it are seen by later readers
// of this request. The interface is named in the call so that the template argument is not deduced
// from the stored pointer.
HRESULT STDMETHODCALLTYPE
WebResourceRequest::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    const HRESULT entered = enter("get_Headers");
    return FAILED(entered)
               ? entered
               : put_out_object<ICoreWebView2HttpRequestHeaders>(headers, headers_.Get());
}

// Takes the header list by value and moves it into a new headers object, which belongs to this
// response. The content may be null for a response without a body.
WebResourceResponse::WebResourceResponse(IStream* content, int status, std::wstring reason,
                                         HeaderList headers)
    : content_(content),
      status_(status),
      reason_(std::move(reason)),
      headers_(make_object<ResponseHeaders>(std::move(headers))) {}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_Content(IStream** content) {
    const HRESULT entered = enter("get_Content");
    return FAILED(entered) ? entered : put_out_object(content, content_.Get());
}

// Replaces the stream and leaves the headers alone: a Content-Length header set earlier is not
// adjusted.
HRESULT STDMETHODCALLTYPE WebResourceResponse::put_Content(IStream* content) {
    if (const HRESULT entered = enter("put_Content"); FAILED(entered)) {
        return entered;
    }
    content_ = content;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
WebResourceResponse::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
    const HRESULT entered = enter("get_Headers");
    return FAILED(entered)
               ? entered
               : put_out_object<ICoreWebView2HttpResponseHeaders>(headers, headers_.Get());
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_StatusCode(int* status) {
    const HRESULT entered = enter("get_StatusCode");
    return FAILED(entered) ? entered : put_out(status, status_);
}

// Takes any number without a range check and does not touch the reason phrase, so a host that
// changes one sets the other itself.
HRESULT STDMETHODCALLTYPE WebResourceResponse::put_StatusCode(int status) {
    if (const HRESULT entered = enter("put_StatusCode"); FAILED(entered)) {
        return entered;
    }
    status_ = status;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebResourceResponse::get_ReasonPhrase(LPWSTR* reason) {
    const HRESULT entered = enter("get_ReasonPhrase");
    return FAILED(entered) ? entered : co_task_text(reason_, reason);
}

// An empty phrase is allowed, a null pointer is not.
HRESULT STDMETHODCALLTYPE WebResourceResponse::put_ReasonPhrase(LPCWSTR reason) {
    if (const HRESULT entered = enter("put_ReasonPhrase"); FAILED(entered)) {
        return entered;
    }
    if (reason == nullptr) {
        return E_POINTER;
    }
    reason_ = reason;
    return S_OK;
}

// Builds the request from the address, with its default headers, while the gate comes from the
// caller, who can keep a share of it to follow deferrals. The gate must not be null, as
// GetDeferral() uses it unchecked.
WebResourceRequestedArgs::WebResourceRequestedArgs(std::wstring uri,
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                   std::shared_ptr<DeferralGate> gate)
    : request_(make_object<WebResourceRequest>(std::move(uri))),
      context_(context),
      gate_(std::move(gate)) {}

HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
    const HRESULT entered = enter("get_Request");
    return FAILED(entered)
               ? entered
               : put_out_object<ICoreWebView2WebResourceRequest>(request, request_.Get());
}

// Hands back what put_Response() stored last; nothing in this class creates a response by itself.
HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
    const HRESULT entered = enter("get_Response");
    return FAILED(entered) ? entered : put_out_object(response, response_.Get());
}

// The last call wins, and null takes back a response set before. Only the pointer is stored; the
// response's content and headers are not read here.
HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    if (const HRESULT entered = enter("put_Response"); FAILED(entered)) {
        return entered;
    }
    response_ = response;
    return S_OK;
}

// The gate makes the deferral, so this object keeps no count of its own.
HRESULT STDMETHODCALLTYPE WebResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
    const HRESULT entered = enter("GetDeferral");
    return FAILED(entered) ? entered : gate_->take(deferral);
}

HRESULT STDMETHODCALLTYPE
WebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    const HRESULT entered = enter("get_ResourceContext");
    return FAILED(entered) ? entered : put_out(context, context_);
}

}  // namespace brevix::standin
