/*
 * Declares the COM objects that carry one intercepted request to the host's handlers and the
 * host's answer back. WebView::fetch builds the event arguments from an address, a resource
 * context and a deferral gate, raises the event, and takes the answer from response() once the
 * gate reports that the handlers are done. Request and response headers are separate interfaces,
 * but both keep their data in a HeaderStore, which hands out HeaderIterator objects for walking
 * the headers. Each object holds its parts by value or by counted reference, so one that a handler
 * keeps does not point into another object's memory.
 */
#pragma once
// Requests and responses of WebResourceRequested, with their header collections.

#include <string>
#include <utility>
#include <vector>

#include "standin/events.hpp"

namespace brevix::standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// A cursor over a header list of its own. Nothing links it back to the collection it came from, so
// later changes to that collection cannot move or invalidate it.
class HeaderIterator final
    : public StandinObject<HeaderIterator, ICoreWebView2HttpHeadersCollectionIterator> {
public:
    static constexpr const char* interface_name = "ICoreWebView2HttpHeadersCollectionIterator";
    using Answered = std::tuple<ICoreWebView2HttpHeadersCollectionIterator>;

    explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override;
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override;

private:
    HeaderList headers_;
    // Index into headers_. It starts on the first entry, so no move is needed before the first
    // read; with an empty list, 0 already equals the size and there is no current header.
    std::size_t position_ = 0;
};

// The lookups both header collections share; names compare without case.
class HeaderStore {
public:
    explicit HeaderStore(HeaderList headers) : headers_(std::move(headers)) {}
    // The text goes out as a raw LPWSTR that the caller must release with CoTaskMemFree, as
    // content_type_of in web_view.cpp does.
    HRESULT get(LPCWSTR name, LPWSTR* value) const;
    // One name can stand in the list several times, so the matches go out as an iterator and not
    // as a single text.
    HRESULT get_all(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) const;
    HRESULT contains(LPCWSTR name, BOOL* value) const;
    HRESULT iterate(ICoreWebView2HttpHeadersCollectionIterator** iterator) const;
    void set(LPCWSTR name, LPCWSTR value);
    void append(LPCWSTR name, LPCWSTR value);
    void remove(LPCWSTR name);
    [[nodiscard]] std::wstring value_of(std::wstring_view name) const;

private:
    // A vector of pairs and not a map: it keeps the order of the headers and allows a name to
    // repeat, as a response with two Set-Cookie lines needs.
    HeaderList headers_;
};

// The request side offers setting and removing but no appending, while ResponseHeaders offers
// appending only. That difference in the interfaces is why there are two classes around one kind
// of store.
class RequestHeaders final : public StandinObject<RequestHeaders, ICoreWebView2HttpRequestHeaders> {
public:
    static constexpr const char* interface_name = "ICoreWebView2HttpRequestHeaders";
    using Answered = std::tuple<ICoreWebView2HttpRequestHeaders>;

    explicit RequestHeaders(HeaderList headers) : store_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE
    GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

private:
    HeaderStore store_;
};

class ResponseHeaders final
    : public StandinObject<ResponseHeaders, ICoreWebView2HttpResponseHeaders> {
public:
    static constexpr const char* interface_name = "ICoreWebView2HttpResponseHeaders";
    using Answered = std::tuple<ICoreWebView2HttpResponseHeaders>;

    explicit ResponseHeaders(HeaderList headers) : store_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE
    GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** value) override;
    HRESULT STDMETHODCALLTYPE
    GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

private:
    HeaderStore store_;
};

// The request for a navigation to `uri`: GET, no body, the headers a browser sends.
class WebResourceRequest final
    : public StandinObject<WebResourceRequest, ICoreWebView2WebResourceRequest> {
public:
    static constexpr const char* interface_name = "ICoreWebView2WebResourceRequest";
    using Answered = std::tuple<ICoreWebView2WebResourceRequest>;

    // Only the address varies between requests; the method and the body start from the member
    // defaults below.
    explicit WebResourceRequest(std::wstring uri);

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

private:
    std::wstring uri_;
    std::wstring method_ = L"GET";
    // Null until put_Content supplies a stream, which stands for a request without a body.
    ComPtr<IStream> content_;
    ComPtr<RequestHeaders> headers_;
};

// The host's answer. WebView::read_response takes the status, then the whole stream, then the
// Content-Type header, and decides from the status whether the navigation succeeded.
class WebResourceResponse final
    : public StandinObject<WebResourceResponse, ICoreWebView2WebResourceResponse> {
public:
    static constexpr const char* interface_name = "ICoreWebView2WebResourceResponse";
    using Answered = std::tuple<ICoreWebView2WebResourceResponse>;

    WebResourceResponse(IStream* content, int status, std::wstring reason, HeaderList headers);

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

private:
    // The web view reads this from its current position and does not rewind it, so a stream left
    // at its end yields an empty body. Null is accepted there and also means an empty body.
    ComPtr<IStream> content_;
    // Has no default, so the constructor must set it. WebView counts 200 to 299 as success: 204
    // succeeds, 404 does not.
    int status_;
    std::wstring reason_;
    ComPtr<ResponseHeaders> headers_;
};

class WebResourceRequestedArgs final
    : public StandinObject<WebResourceRequestedArgs, ICoreWebView2WebResourceRequestedEventArgs> {
public:
    static constexpr const char* interface_name = "ICoreWebView2WebResourceRequestedEventArgs";
    using Answered = std::tuple<ICoreWebView2WebResourceRequestedEventArgs>;

    // The gate is shared with WebView::fetch: the arguments need it to hand out deferrals, and
    // fetch needs it to learn when the last one is done.
    WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                             std::shared_ptr<DeferralGate> gate);

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE
    get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

    // The response the handlers set, if any; read through its interface like any other.
    [[nodiscard]] ComPtr<ICoreWebView2WebResourceResponse> response() const { return response_; }

private:
    ComPtr<WebResourceRequest> request_;
    // Null means that no handler answered; WebView::read_response then tries a loopback GET or
    // fails the navigation. It is held by interface because the host may supply any object that
    // implements it.
    ComPtr<ICoreWebView2WebResourceResponse> response_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    std::shared_ptr<DeferralGate> gate_;
};

}  // namespace brevix::standin
