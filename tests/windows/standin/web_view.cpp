/*
 * Plays the part of an ICoreWebView2 for a host without running any page: the outcome of a
 * navigation follows from its address and from what the host or a local server answers, and is
 * told to the registered handlers. A navigation lives in current_ from begin through
 * raise_starting and fetch to finish, and its id is checked along the way so that work for a
 * replaced or stopped one is dropped. Steps that are posted find the view again by its serial,
 * since it may be gone or closed by then. The closed flag and the surface live in the ViewCore.
 */
#include "standin/web_view.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "platform/wide_text.hpp"
#include "standin/browser.hpp"
#include "standin/log.hpp"
#include "standin/profile.hpp"
#include "standin/sha256.hpp"
#include "standin/uri_text.hpp"

namespace brevix::standin {

namespace {

// Ids start at 1 and come from one counter for the whole process, so two views never report the
// same one. ask_before_leaving draws an id for its question and begin draws another if the page is
// left, so the ids a host sees can have gaps.
UINT64 next_navigation_id() {
    static std::atomic<UINT64> last{0};
    return ++last;
}

// The whole rest of `stream`, from where it stands.
HRESULT read_to_end(IStream* stream, std::string& bytes) {
    // Pieces of up to 16384 bytes: a body of 20000 can arrive as 16384 and then 3616.
    std::array<char, 16384> buffer{};
    for (;;) {
        ULONG read = 0;
        const HRESULT result =
            stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
        // On failure `bytes` keeps what had been read so far; read_response looks at the result
        // first and does not use that part.
        if (FAILED(result)) {
            return result;
        }
        bytes.append(buffer.data(), read);
        // A stream may show its end as S_FALSE with a short last piece, or as S_OK with no bytes.
        // The append stands before this test so that a piece arriving together with S_FALSE is
        // kept.
        if (read == 0 || result == S_FALSE) {
            return S_OK;
        }
    }
}

// A response without the header, or one whose headers cannot be had, gives an empty type, which
// the log line then shows as such.
std::wstring content_type_of(ICoreWebView2WebResourceResponse* response) {
    ComPtr<ICoreWebView2HttpResponseHeaders> headers;
    LPWSTR value = nullptr;
    std::wstring type;
    if (SUCCEEDED(response->get_Headers(&headers)) && headers &&
        SUCCEEDED(headers->GetHeader(L"Content-Type", &value)) && value != nullptr) {
        // The text is COM task memory that is freed below, so it is copied first. Freeing a null
        // pointer does nothing, which is why the failing path needs no branch of its own.
        type = value;
    }
    ::CoTaskMemFree(value);
    return type;
}

// The web's own schemes, and those the host registered with the environment options.
bool scheme_is_known(const std::string& scheme) {
    static constexpr std::array<std::string_view, 5> web = {"http", "https", "file", "about",
                                                            "data"};
    // The comparison is exact, and fetch ends the navigation as failed when it finds nothing,
    // before filters or the network are looked at.
    return std::ranges::find(web, scheme) != web.end() ||
           std::ranges::find(browser().custom_schemes, scheme) != browser().custom_schemes.end();
}

// Three bytes become four digits, the last group padded with '='. For "Ma" (0x4D 0x61) count is 2
// and group is 0x4D6100, whose six-bit parts 19, 22, 4 and 0 give T, W, E and, as index 3 is above
// count, '=': "TWE=". Empty input gives empty text.
std::string base64(std::string_view bytes) {
    static constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t index = 0; index < 3; ++index) {
            // The shift happens even for a missing byte, so that a short group still fills 24 bits
            // and its digits come out of the same positions.
            group <<= 8;
            if (index < count) {
                // Without the cast a byte of 0x80 or more could be a negative char, and its sign
                // bits would overwrite the bytes already in the group.
                group |= static_cast<unsigned char>(bytes[at + index]);
            }
        }
        for (std::size_t index = 0; index < 4; ++index) {
            text += index <= count ? digits[(group >> (18 - 6 * index)) & 63] : '=';
        }
    }
    return text;
}

// A status of 0, which read_response starts from when the response gives none, is a failure here,
// and so is a 3xx that could not be followed.
bool is_success_status(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

// settings_ is built from core_->id, so core_ has to be initialised first; that follows the order
// in which the class declares them, not the order written here. The parameter `core` is already
// moved from at that point.
WebView::WebView(std::shared_ptr<ViewCore> core)
    : core_(std::move(core)), settings_(make_object<Settings>(core_->id)) {}

// The gate for calls that need a living view: it refuses once the controller has closed it or the
// browser process is gone. Calls that must still work after that, such as the remove_ methods, use
// enter alone.
HRESULT WebView::usable(const char* method) const {
    if (const HRESULT entered = enter(method); FAILED(entered)) {
        return entered;
    }
    return core_->closed || browser().exited ? invalid_state : S_OK;
}

// Posts a step that is to run on this view. It carries the serial and not a pointer, so a waiting
// step neither keeps the view alive nor touches a dead one; if the view is gone or closed when its
// turn comes, the step is dropped without a word.
template <class Step>
void WebView::later(Step step) {
    post([serial = serial(), step = std::move(step)]() mutable {
        if (const auto view = find_live_as<WebView>(serial); view && !view->core_->closed) {
            step(*view.Get());
        }
    });
}

// Ends the view's part in events. The navigation under way is reset directly, not through
// cancel_current, so no NavigationCompleted follows. The closed flag is not set here, though later
// and usable depend on it. An event list added to the class has to be cleared here too.
void WebView::close() {
    current_.reset();
    navigation_starting_.clear();
    content_loading_.clear();
    source_changed_.clear();
    history_changed_.clear();
    navigation_completed_.clear();
    frame_navigation_starting_.clear();
    frame_navigation_completed_.clear();
    script_dialog_opening_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    web_message_received_.clear();
    new_window_requested_.clear();
    document_title_changed_.clear();
    full_screen_changed_.clear();
    web_resource_requested_.clear();
    window_close_requested_.clear();
}

void WebView::navigate_to(std::wstring uri, bool user_initiated) {
    write_log(LogLine("navigate").number("id", id()).text("uri", std::wstring_view(uri)));
    // Unsaved work is an optional, so a page that gave an empty message still makes the host
    // answer before the navigation begins.
    if (unsaved_work_) {
        ask_before_leaving(std::move(uri), user_initiated);
        return;
    }
    begin(std::move(uri), user_initiated);
}

void WebView::page_has_unsaved_work(std::wstring message) {
    if (core_->closed) {
        return;
    }
    write_log(LogLine("unsaved").number("id", id()).text("message", std::wstring_view(message)));
    // Stays set until the host agrees to leave; a second call replaces the message.
    unsaved_work_ = std::move(message);
}

// With web messages off for the document, the page's postMessage throws and nothing reaches
// the host; else WebMessageReceived comes later, its source the document's address. The log
// line, after the handlers returned, says how many there were.
void WebView::page_posts_message(std::wstring json) {
    if (core_->closed) {
        return;
    }
    // The flag was taken when the document completed, so a host that changes IsWebMessageEnabled
    // afterwards does not alter what this document may do.
    if (!document_has_web_messages_) {
        write_log(LogLine("web_message")
                      .number("id", id())
                      .text("message", std::wstring_view(json))
                      .boolean("delivered", false)
                      .number("handlers", 0));
        return;
    }
    later([json = std::move(json)](WebView& view) {
        const auto args = make_object<WebMessageReceivedArgs>(view.source_, json);
        // Counted before the event is raised, because a handler may add or remove handlers while
        // it runs and the log is to tell how many there were for this message.
        const auto handlers = static_cast<std::int64_t>(view.web_message_received_.size());
        view.web_message_received_.raise(static_cast<ICoreWebView2*>(&view), args.Get());
        write_log(LogLine("web_message")
                      .number("id", view.id())
                      .text("message", std::wstring_view(json))
                      .boolean("delivered", true)
                      .number("handlers", handlers));
    });
}

// As the runtime does: the page's beforeunload runs before the navigation starts; when it
// objects, the host is asked (or the runtime's own dialog, which nobody here can answer, is
// taken as "leave"). Staying cancels the navigation before its NavigationStarting.
void WebView::ask_before_leaving(std::wstring uri, bool user_initiated) {
    // The question is kept apart from current_, so a navigation already under way is not disturbed
    // by it. This id is reported only if the host stays; leaving goes through begin, which draws
    // its own.
    const Navigation asked{next_navigation_id(), std::move(uri), user_initiated, false};
    later([asked](WebView& view) {
        // Starts as TRUE so that, should the setting not be readable, the runtime's own dialog is
        // assumed and the page is left.
        BOOL own_dialogs = TRUE;
        (void)view.settings_->get_AreDefaultScriptDialogsEnabled(&own_dialogs);
        const auto gate = DeferralGate::make();
        const auto args = make_object<ScriptDialogOpeningArgs>(
            view.source_, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD,
            view.unsaved_work_.value_or(L""), gate);
        if (own_dialogs == FALSE) {
            view.script_dialog_opening_.raise(static_cast<ICoreWebView2*>(&view), args.Get());
        } else {
            (void)args->Accept();
        }
        // The answer counts only after the handlers have returned and their deferrals are done,
        // which may be much later. So the view is looked up again, and args is captured to keep
        // the host's answer until then.
        gate->handlers_returned([serial = view.serial(), asked, args, own_dialogs] {
            const auto live = find_live_as<WebView>(serial);
            if (!live || live->core_->closed) {
                return;
            }
            const bool leave = args->accepted();
            write_log(LogLine("before_unload")
                          .number("id", live->id())
                          .boolean("runtime_dialog", own_dialogs != FALSE)
                          .boolean("leave", leave));
            if (leave) {
                // Cleared before the new navigation begins: the objection belonged to the page
                // being left, and the next one would otherwise be asked about it.
                live->unsaved_work_.reset();
                live->begin(asked.uri, asked.user_initiated);
            } else if (!browser().faults.stay_without_completion) {
                // Some runtimes report the refused navigation, some do not (stay_silent).
                live->complete(asked, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
            }
        });
    });
}

void WebView::begin(std::wstring uri, bool user_initiated) {
    navigated_ = true;
    // Must come before current_ is overwritten, since it reads the old navigation from there. It
    // also posts the old one's completion ahead of the new one's start.
    cancel_current();
    current_ = Navigation{next_navigation_id(), uri, user_initiated, false};
    // The address changes at once, so get_Source already names the new one while
    // NavigationStarting is still to come.
    source_ = uri;
    if (core_->surface) {
        core_->surface->set_look(SurfaceLook::page);
        core_->surface->show_address(uri);
    }
    // The start is posted, so Navigate returns to the host before its handlers hear of the
    // navigation. The step takes the id and not the record, because current_ may hold another
    // navigation by then.
    later([navigation = current_->id](WebView& view) { view.raise_starting(navigation); });
}

// A navigation that has been announced ends, as cancelled, when another replaces it or
// Stop is called.
void WebView::cancel_current() {
    if (!current_) {
        return;
    }
    // One that was not yet announced vanishes silently: if the host calls Navigate twice in a row,
    // the first is replaced before raise_starting ran, and only the second is ever heard of.
    if (current_->started) {
        // Calls complete with a copy, not finish: current_ is reset below, so finish would no
        // longer find this navigation and would report nothing.
        later([cancelled = *current_](WebView& view) {
            view.complete(cancelled, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        });
    }
    current_.reset();
}

// Announces the navigation and lets the host cancel it. It runs once for the first address and
// again for each redirect that is followed, with the same id.
void WebView::raise_starting(UINT64 navigation) {
    if (!is_current(navigation)) {
        return;
    }
    // Set before the handlers run, so that a handler that calls Stop or Navigate finds an
    // announced navigation and its cancellation is reported.
    current_->started = true;
    const auto args = make_object<NavigationStartingArgs>(current_->uri, current_->user_initiated,
                                                          current_->redirected, navigation);
    navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    // A handler may have stopped or replaced the navigation, in which case cancel_current has
    // already seen to its end; current_ may be empty or another one, so it must not be used
    // further.
    if (!is_current(navigation)) {
        return;
    }
    if (args->cancelled()) {
        finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
        return;
    }
    later([navigation](WebView& view) { view.fetch(navigation); });
}

// Tells whether the host asked to answer this address itself. What is loaded here is a document,
// so filters for images, scripts and the like never apply; the first match is enough.
bool WebView::filtered(const std::wstring& uri) const {
    const std::string address = platform::from_wide(uri);
    for (const auto& [filter, context] : filters_) {
        if ((context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
             context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT) &&
            matches_filter(address, platform::from_wide(filter))) {
            return true;
        }
    }
    return false;
}

// Chooses who answers, in a fixed order: an unknown scheme fails, then the host's filters, then a
// server on the loopback interface, and last the addresses settled locally. The filters come
// before the network, so a host can take over a loopback address as well.
void WebView::fetch(UINT64 navigation) {
    if (!is_current(navigation)) {
        return;
    }
    // A copy, since the handlers raised below may begin another navigation and so change current_.
    const std::wstring uri = current_->uri;
    if (!scheme_is_known(scheme_of(platform::from_wide(uri)))) {
        // An unregistered scheme reaches no handler: the runtime has no idea what it is.
        finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
        return;
    }
    if (filtered(uri)) {
        // The response is read once the handlers have returned and their deferrals are done.
        const auto gate = DeferralGate::make();
        const auto args = make_object<WebResourceRequestedArgs>(
            uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, gate);
        web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
        // The args travel with the continuation because the response the host sets is read from
        // them there.
        gate->handlers_returned([serial = serial(), navigation, args] {
            if (const auto view = find_live_as<WebView>(serial); view && !view->core_->closed) {
                view->read_response(navigation, args);
            }
        });
        return;
    }
    if (auto target = loopback_http_target(platform::from_wide(uri))) {
        get_in_background(std::move(*target), [serial = serial(), navigation](HttpOutcome outcome) {
            if (const auto view = find_live_as<WebView>(serial); view && !view->core_->closed) {
                view->http_answered(navigation, outcome);
            }
        });
        return;
    }
    complete_locally(navigation);
}

// Runs when the host has had its say about a filtered address. With a response its body decides
// the navigation; without one a loopback address is fetched as if there had been no filter.
void WebView::read_response(UINT64 navigation, ComPtr<WebResourceRequestedArgs> args) {
    if (!is_current(navigation)) {
        return;
    }
    const std::wstring uri = current_->uri;
    const ComPtr<ICoreWebView2WebResourceResponse> response = args->response();
    if (!response) {
        // Nobody answered: the network would be asked, which a custom scheme has not.
        if (auto target = loopback_http_target(platform::from_wide(uri))) {
            get_in_background(std::move(*target), [serial = serial(),
                                                   navigation](HttpOutcome outcome) {
                if (const auto view = find_live_as<WebView>(serial); view && !view->core_->closed) {
                    view->http_answered(navigation, outcome);
                }
            });
            return;
        }
        write_log(LogLine("response")
                      .number("id", id())
                      .text("uri", std::wstring_view(uri))
                      .number("status", 0)
                      .text("content_type", std::string_view())
                      .text("sha256", std::string_view())
                      .number("bytes", 0));
        finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
        return;
    }
    // Stays 0 if the response gives no status, which is_success_status then takes as failure.
    int status = 0;
    (void)response->get_StatusCode(&status);
    ComPtr<IStream> content;
    (void)response->get_Content(&content);
    // As the runtime does, the body is read on a thread of its own: a stream that only its
    // creating thread may read fails here.
    std::thread([serial = serial(), navigation, uri, status, type = content_type_of(response.Get()),
                 content = std::move(content)] {
        // This thread uses only what was captured by value; the headers were read before it
        // started. Whatever concerns the view, even finding it, waits for the posted step, so the
        // detached thread may outlive the view.
        std::string body;
        // A response without content is not an error: it has an empty body, and the status alone
        // decides.
        const HRESULT read = content ? read_to_end(content.Get(), body) : S_OK;
        post([serial, navigation, uri, status, type, body = std::move(body), read] {
            const auto view = find_live_as<WebView>(serial);
            // Reading may take long, and by now the host may have closed the view, stopped or gone
            // elsewhere. The body is then thrown away without a log line.
            if (!view || view->core_->closed || !view->is_current(navigation)) {
                return;
            }
            if (FAILED(read)) {
                view->finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED,
                             status);
                return;
            }
            write_log(LogLine("response")
                          .number("id", view->id())
                          .text("uri", std::wstring_view(uri))
                          .number("status", status)
                          .text("content_type", std::wstring_view(type))
                          .text("sha256", sha256_hex(body))
                          .number("bytes", static_cast<std::int64_t>(body.size())));
            // The error matters only for a status outside 200 to 299, since complete puts UNKNOWN
            // for a success anyway: a 404 ends as failed, with UNKNOWN and 404.
            view->finish(navigation, is_success_status(status),
                         COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, status);
        });
    }).detach();
}

// Takes the answer of a loopback server, whether fetch or read_response asked for it.
void WebView::http_answered(UINT64 navigation, HttpOutcome outcome) {
    if (!is_current(navigation)) {
        return;
    }
    write_log(LogLine("http")
                  .number("id", id())
                  .text("uri", std::wstring_view(current_->uri))
                  .number("status", outcome.status));
    // 304 means "not modified" and names no new address, so it is left out. A 3xx with no
    // location, or with one redirect_target cannot use, falls through to finish and ends as a
    // failure with its own status.
    const bool redirects = outcome.status >= 300 && outcome.status <= 399 && outcome.status != 304;
    if (redirects && outcome.location) {
        if (const auto target =
                redirect_target(platform::from_wide(current_->uri), *outcome.location)) {
            redirect(navigation, platform::to_wide(*target));
            return;
        }
    }
    finish(navigation, is_success_status(outcome.status), outcome.error, outcome.status);
}

// As the runtime follows a redirect: the same navigation, announced again with its new
// address and IsRedirected; a host that cancels it keeps the page it had.
void WebView::redirect(UINT64 navigation, std::wstring uri) {
    constexpr int most_redirects = 20;
    // Counted in the navigation's own record, which lives through its redirects. The count is
    // raised first, so the twentieth redirect is still followed and the twenty-first ends the
    // navigation; without a limit two addresses pointing at each other would never end.
    if (++current_->redirects > most_redirects) {
        finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, 0);
        return;
    }
    write_log(LogLine("redirect").number("id", id()).text("uri", std::wstring_view(uri)));
    // The record has to be changed before raise_starting is posted, as that builds its args from
    // it and fetch then works on the new address. Filters are therefore tried anew on each hop.
    current_->uri = uri;
    current_->redirected = true;
    source_ = uri;
    if (core_->surface) {
        core_->surface->show_address(uri);
    }
    later([navigation](WebView& view) { view.raise_starting(navigation); });
}

// Addresses that need neither the host nor the network.
void WebView::complete_locally(UINT64 navigation) {
    const std::string address = platform::from_wide(current_->uri);
    const std::string scheme = scheme_of(address);
    if (scheme == "about" || scheme == "data") {
        finish(navigation, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
    } else if (const auto path = file_path_of_uri(address)) {
        // Asks only for attributes, so the file is not opened, and a directory counts as existing
        // too.
        const bool exists =
            ::GetFileAttributesW(platform::to_wide(*path).c_str()) != INVALID_FILE_ATTRIBUTES;
        finish(navigation, exists, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 0);
    } else {
        // Nothing beyond the loopback interface is reachable.
        finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, 0);
    }
}

// Ends the current navigation, once: a second call with the same id finds it no longer current and
// does nothing.
void WebView::finish(UINT64 navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS error,
                     int status) {
    if (!is_current(navigation)) {
        return;
    }
    const Navigation finished = *current_;
    // Emptied before the handlers hear of the end. A handler may well call Navigate at once, and a
    // reset after that would throw the new navigation away; before it, the finished one would be
    // taken as still running and be cancelled.
    current_.reset();
    complete(finished, success, error, status);
}

// Reports the end of a navigation that need not be current: cancel_current and ask_before_leaving
// hand in records of their own. It therefore leaves current_ alone.
void WebView::complete(const Navigation& navigation, bool success,
                       COREWEBVIEW2_WEB_ERROR_STATUS error, int status) {
    // The setting is taken over when a new document has arrived. After a failed or cancelled
    // navigation the flag keeps its former value, even if the host has changed the setting since.
    if (success) {
        document_has_web_messages_ = settings_->on(Settings::IsWebMessageEnabled);
    }
    write_log(LogLine("navigation_completed")
                  .number("id", id())
                  .text("uri", std::wstring_view(navigation.uri))
                  .boolean("success", success)
                  .number("status", status));
    // A success reports UNKNOWN whatever the caller passed, so callers need not care about the
    // error in that case.
    const auto args = make_object<NavigationCompletedArgs>(
        success, success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : error, navigation.id);
    navigation_completed_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    // Kept in the shared core and set before the call, so it happens once per core, after the
    // handlers. A failed or cancelled navigation counts as the first just as a successful one
    // does.
    if (!core_->first_navigation_completed) {
        core_->first_navigation_completed = true;
        first_navigation_completed(id());
    }
}

// The log knows two kinds; anything but the browser's exit is written as the render process's.
// Whether the view is closed is for the callers to check.
void WebView::raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    write_log(LogLine("process_failed")
                  .number("id", id())
                  .text("kind", std::string_view(browser_gone ? "browser_process_exited"
                                                              : "render_process_exited")));
    const auto args = make_object<ProcessFailedArgs>(kind);
    process_failed_.raise(static_cast<ICoreWebView2*>(this), args.Get());
}

// The view stays usable afterwards: the next navigation sets the surface back to a page in begin.
// One that was under way is dropped with no NavigationCompleted, and the host hears ProcessFailed
// instead.
void WebView::render_process_exited() {
    if (core_->closed) {
        return;
    }
    // The page is gone: blank until the next navigation.
    current_.reset();
    if (core_->surface) {
        core_->surface->set_look(SurfaceLook::blank);
    }
    raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

// Differs from a lost render process in that the surface is shown as dead. That later calls are
// refused comes from browser().exited, which usable reads and which is not set here.
void WebView::browser_process_exited() {
    if (core_->closed) {
        return;
    }
    current_.reset();
    if (core_->surface) {
        core_->surface->set_look(SurfaceLook::dead);
    }
    raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
}

// The pointer is only compared with those of the live objects, never followed, so one that belongs
// to no live view gives false. The cast to ICoreWebView2 matters: an object with several bases has
// several addresses, and the same one must be compared.
bool web_view_has_navigated(ICoreWebView2* view) {
    const auto found = find_live_where([view](LiveObject& object) {
        auto* candidate = dynamic_cast<WebView*>(&object);
        return candidate != nullptr && static_cast<ICoreWebView2*>(candidate) == view;
    });
    const auto* web_view = dynamic_cast<WebView*>(found.Get());
    return web_view != nullptr && web_view->has_navigated();
}

// Plays a page that opens a window: the host is asked, and its answer is acted on once its
// deferrals are done.
void WebView::request_new_window(std::wstring uri, RequestedFeatures features) {
    if (core_->closed || browser().exited) {
        return;
    }
    const auto gate = DeferralGate::make();
    const auto args = make_object<NewWindowRequestedArgs>(uri, features, gate);
    new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    // Takes the id and not the view, as the view that asked has no further part: the window may
    // still open after it was closed.
    gate->handlers_returned([view_id = id(), uri, args] {
        write_log(LogLine("new_window")
                      .number("id", view_id)
                      .text("uri", std::wstring_view(uri))
                      .boolean("handled", args->handled()));
        ICoreWebView2* chosen = args->new_window();
        // A view given by the host takes precedence over the handled flag. With no view, handled
        // means that the host dealt with it and nothing opens; otherwise the popup is logged.
        if (chosen != nullptr) {
            // The host's web view for the new window loads the address.
            const auto target = find_live_where([chosen](LiveObject& object) {
                auto* view = dynamic_cast<WebView*>(&object);
                return view != nullptr && static_cast<ICoreWebView2*>(view) == chosen;
            });
            // The host's view may have been closed or released in the meantime; then nothing is
            // loaded, and no popup takes its place. If it is alive it goes through navigate_to, so
            // its own unsaved work is asked about first.
            if (auto* view = dynamic_cast<WebView*>(target.Get()); view && !view->core_->closed) {
                view->navigate_to(uri, true);
            }
        } else if (!args->handled()) {
            // The runtime's own bare popup window.
            write_log(LogLine("popup").number("id", view_id).text("uri", std::wstring_view(uri)));
        }
    });
}

HRESULT STDMETHODCALLTYPE WebView::get_Settings(ICoreWebView2Settings** settings) {
    const HRESULT entered = usable("get_Settings");
    return FAILED(entered) ? entered
                           : put_out_object<ICoreWebView2Settings>(settings, settings_.Get());
}

HRESULT STDMETHODCALLTYPE WebView::get_Source(LPWSTR* uri) {
    const HRESULT entered = usable("get_Source");
    return FAILED(entered) ? entered : co_task_text(source_, uri);
}

HRESULT STDMETHODCALLTYPE WebView::Navigate(LPCWSTR uri) {
    if (const HRESULT entered = usable("Navigate"); FAILED(entered)) {
        return entered;
    }
    // Text without a scheme is refused at once. An address whose scheme is merely unknown is
    // accepted, and fails later in fetch with a NavigationCompleted.
    if (uri == nullptr || scheme_of(platform::from_wide(uri)).empty()) {
        return E_INVALIDARG;
    }
    navigate_to(uri, false);
    return S_OK;
}

// The document is the host's text: its address is a data: address that holds it, its origin
// about:blank. Larger than 2 MB, as UTF-8, it is refused, as the runtime documents.
HRESULT STDMETHODCALLTYPE WebView::NavigateToString(LPCWSTR html) {
    if (const HRESULT entered = usable("NavigateToString"); FAILED(entered)) {
        return entered;
    }
    if (html == nullptr) {
        return E_INVALIDARG;
    }
    // The limit is on bytes of UTF-8, not on characters: 1,100,000 times "é" is 2,200,000 bytes
    // and too large, while as many plain letters pass. Exactly 2,097,152 bytes are still accepted.
    const std::string text = platform::from_wide(html);
    constexpr std::size_t largest_document = 2 * 1024 * 1024;
    if (text.size() > largest_document) {
        write_log(LogLine("navigate_to_string_refused")
                      .number("id", id())
                      .number("bytes", static_cast<std::int64_t>(text.size())));
        return E_INVALIDARG;
    }
    write_log(LogLine("navigate_to_string").number("id", id()).text("html", text));
    std::wstring uri = platform::to_wide("data:text/html;charset=utf-8;base64," + base64(text));
    // Makes the same choice as navigate_to but does not call it, so the log has the readable text
    // above and no "navigate" line with the encoded one.
    if (unsaved_work_) {
        ask_before_leaving(std::move(uri), false);
    } else {
        begin(std::move(uri), false);
    }
    return S_OK;
}

// Defines the add_ and remove_ pair of one event. Adding needs a usable view; removing goes
// through enter alone, so a host can still take its handlers back after closing. The name is also
// made into the text that enter gets, such as "add_NavigationStarting".
#define BREVIX_STANDIN_EVENT(name, member, handler_type)                             \
    HRESULT STDMETHODCALLTYPE WebView::add_##name(handler_type* handler,             \
                                                  EventRegistrationToken* token) {   \
        const HRESULT entered = usable("add_" #name);                                \
        return FAILED(entered) ? entered : member.add(handler, token);               \
    }                                                                                \
    HRESULT STDMETHODCALLTYPE WebView::remove_##name(EventRegistrationToken token) { \
        const HRESULT entered = enter("remove_" #name);                              \
        return FAILED(entered) ? entered : member.remove(token);                     \
    }
// The handler type is given for each event because it does not follow from the name: the frame
// events share theirs with the main navigation's events.
BREVIX_STANDIN_EVENT(NavigationStarting, navigation_starting_,
                     ICoreWebView2NavigationStartingEventHandler)
BREVIX_STANDIN_EVENT(ContentLoading, content_loading_, ICoreWebView2ContentLoadingEventHandler)
BREVIX_STANDIN_EVENT(SourceChanged, source_changed_, ICoreWebView2SourceChangedEventHandler)
BREVIX_STANDIN_EVENT(HistoryChanged, history_changed_, ICoreWebView2HistoryChangedEventHandler)
BREVIX_STANDIN_EVENT(NavigationCompleted, navigation_completed_,
                     ICoreWebView2NavigationCompletedEventHandler)
BREVIX_STANDIN_EVENT(FrameNavigationStarting, frame_navigation_starting_,
                     ICoreWebView2NavigationStartingEventHandler)
BREVIX_STANDIN_EVENT(FrameNavigationCompleted, frame_navigation_completed_,
                     ICoreWebView2NavigationCompletedEventHandler)
BREVIX_STANDIN_EVENT(ScriptDialogOpening, script_dialog_opening_,
                     ICoreWebView2ScriptDialogOpeningEventHandler)
BREVIX_STANDIN_EVENT(PermissionRequested, permission_requested_,
                     ICoreWebView2PermissionRequestedEventHandler)
BREVIX_STANDIN_EVENT(ProcessFailed, process_failed_, ICoreWebView2ProcessFailedEventHandler)
BREVIX_STANDIN_EVENT(NewWindowRequested, new_window_requested_,
                     ICoreWebView2NewWindowRequestedEventHandler)
BREVIX_STANDIN_EVENT(DocumentTitleChanged, document_title_changed_,
                     ICoreWebView2DocumentTitleChangedEventHandler)
BREVIX_STANDIN_EVENT(ContainsFullScreenElementChanged, full_screen_changed_,
                     ICoreWebView2ContainsFullScreenElementChangedEventHandler)
BREVIX_STANDIN_EVENT(WebResourceRequested, web_resource_requested_,
                     ICoreWebView2WebResourceRequestedEventHandler)
BREVIX_STANDIN_EVENT(WindowCloseRequested, window_close_requested_,
                     ICoreWebView2WindowCloseRequestedEventHandler)
#undef BREVIX_STANDIN_EVENT

// Logged, since a handler is the host's way of hearing the page.
HRESULT STDMETHODCALLTYPE WebView::add_WebMessageReceived(
    ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) {
    if (const HRESULT entered = usable("add_WebMessageReceived"); FAILED(entered)) {
        return entered;
    }
    write_log(LogLine("web_message_handler").number("id", id()));
    return web_message_received_.add(handler, token);
}

// Like the other remove_ methods it does not ask for a usable view, so it can be called during the
// host's own cleanup.
HRESULT STDMETHODCALLTYPE WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    const HRESULT entered = enter("remove_WebMessageReceived");
    return FAILED(entered) ? entered : web_message_received_.remove(token);
}

// No page runs the script; the call is logged and completes later with the script's id.
HRESULT STDMETHODCALLTYPE WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (const HRESULT entered = usable("AddScriptToExecuteOnDocumentCreated"); FAILED(entered)) {
        return entered;
    }
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    // The ids are the view's own count as text: "1" for its first script, "2" for the next.
    const std::wstring script_id = std::to_wstring(++document_scripts_);
    write_log(
        LogLine("document_script").number("id", id()).text("text", std::wstring_view(script)));
    if (handler != nullptr) {
        // Posted directly, not through later, so the host gets its answer even if the view closes
        // in between. The handler is held by a ComPtr and the id by value, since both are used
        // after this call has returned.
        post([answer =
                  ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler),
              script_id] { (void)invoke_handler(*answer.Get(), S_OK, script_id.c_str()); });
    }
    return S_OK;
}

// Scripts are not kept, so there is nothing to look up: an id that was never given out succeeds
// too, and only null is refused.
HRESULT STDMETHODCALLTYPE WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR script_id) {
    const HRESULT entered = usable("RemoveScriptToExecuteOnDocumentCreated");
    return FAILED(entered) ? entered : script_id == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT STDMETHODCALLTYPE
WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (const HRESULT entered = usable("ExecuteScript"); FAILED(entered)) {
        return entered;
    }
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    write_log(LogLine("script").number("id", id()).text("text", std::wstring_view(script)));
    // The handler is optional. When given it is answered after this call has returned, and
    // independently of whether the view is still open.
    if (handler != nullptr) {
        // No page runs it: every script's result is the JSON null.
        post([answer = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(handler)] {
            (void)invoke_handler(*answer.Get(), S_OK, L"null");
        });
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT,
                                                  IStream*,
                                                  ICoreWebView2CapturePreviewCompletedHandler*) {
    return unsupported("CapturePreview");
}

HRESULT STDMETHODCALLTYPE WebView::Reload() {
    if (const HRESULT entered = usable("Reload"); FAILED(entered)) {
        return entered;
    }
    write_log(LogLine("reload").number("id", id()));
    // begin takes its address by value, so it can assign source_ while working from its own copy.
    // The reload is a new navigation with a new id, and cancels one that is under way.
    begin(source_, false);
    return S_OK;
}

// A message to the page (its chrome.webview "message" event), logged as a host_message line.
// With web messages off for the document the call fails; the documentation names no code.
HRESULT WebView::post_to_page(const char* method, const char* kind, LPCWSTR message) {
    // The order decides which error a host sees: a closed view comes first, then a null message,
    // then web messages being off. The text is logged as given; JSON is not checked for being well
    // formed.
    if (const HRESULT entered = usable(method); FAILED(entered)) {
        return entered;
    }
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    if (!document_has_web_messages_) {
        return E_FAIL;
    }
    write_log(LogLine("host_message")
                  .number("id", id())
                  .text("kind", kind)
                  .text("message", std::wstring_view(message)));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::PostWebMessageAsJson(LPCWSTR json) {
    return post_to_page("PostWebMessageAsJson", "json", json);
}

HRESULT STDMETHODCALLTYPE WebView::PostWebMessageAsString(LPCWSTR text) {
    return post_to_page("PostWebMessageAsString", "string", text);
}

HRESULT STDMETHODCALLTYPE WebView::CallDevToolsProtocolMethod(
    LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
    return unsupported("CallDevToolsProtocolMethod");
}

HRESULT STDMETHODCALLTYPE WebView::get_BrowserProcessId(UINT32*) {
    return unsupported("get_BrowserProcessId");
}

// No history is kept: every navigation replaces the page.
HRESULT STDMETHODCALLTYPE WebView::get_CanGoBack(BOOL* can) {
    const HRESULT entered = usable("get_CanGoBack");
    return FAILED(entered) ? entered : put_out<BOOL>(can, FALSE);
}

HRESULT STDMETHODCALLTYPE WebView::get_CanGoForward(BOOL* can) {
    const HRESULT entered = usable("get_CanGoForward");
    return FAILED(entered) ? entered : put_out<BOOL>(can, FALSE);
}

// Succeeds without doing anything, in keeping with get_CanGoBack, which reports no page to go back
// to.
HRESULT STDMETHODCALLTYPE WebView::GoBack() {
    return usable("GoBack");
}

HRESULT STDMETHODCALLTYPE WebView::GoForward() {
    return usable("GoForward");
}

HRESULT STDMETHODCALLTYPE
WebView::GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) {
    return unsupported("GetDevToolsProtocolEventReceiver");
}

HRESULT STDMETHODCALLTYPE WebView::Stop() {
    if (const HRESULT entered = usable("Stop"); FAILED(entered)) {
        return entered;
    }
    // With no navigation under way this does nothing and still succeeds. source_ keeps the address
    // of the stopped one.
    cancel_current();
    return S_OK;
}

// Without a page the title is the address, as a browser shows an untitled page.
HRESULT STDMETHODCALLTYPE WebView::get_DocumentTitle(LPWSTR* title) {
    const HRESULT entered = usable("get_DocumentTitle");
    return FAILED(entered) ? entered : co_task_text(source_, title);
}

// The object would be chrome.webview.hostObjects.NAME in the page, where AreHostObjectsAllowed
// lets pages see host objects; no page runs here, so the call is logged and kept no further.
HRESULT STDMETHODCALLTYPE WebView::AddHostObjectToScript(LPCWSTR name, VARIANT* object) {
    if (const HRESULT entered = usable("AddHostObjectToScript"); FAILED(entered)) {
        return entered;
    }
    if (name == nullptr || object == nullptr) {
        return E_INVALIDARG;
    }
    // Of the object itself only the variant's type is looked at, and no reference to it is held
    // after the call.
    write_log(LogLine("host_object")
                  .number("id", id())
                  .text("name", std::wstring_view(name))
                  .number("type", object->vt)
                  .boolean("allowed", settings_->on(Settings::AreHostObjectsAllowed)));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::RemoveHostObjectFromScript(LPCWSTR name) {
    if (const HRESULT entered = usable("RemoveHostObjectFromScript"); FAILED(entered)) {
        return entered;
    }
    return name == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::OpenDevToolsWindow() {
    return unsupported("OpenDevToolsWindow");
}

HRESULT STDMETHODCALLTYPE WebView::get_ContainsFullScreenElement(BOOL* contains) {
    const HRESULT entered = usable("get_ContainsFullScreenElement");
    return FAILED(entered) ? entered : put_out<BOOL>(contains, FALSE);
}

HRESULT STDMETHODCALLTYPE
WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (const HRESULT entered = usable("AddWebResourceRequestedFilter"); FAILED(entered)) {
        return entered;
    }
    if (uri == nullptr) {
        return E_INVALIDARG;
    }
    // Takes effect for navigations that reach fetch from now on; earlier ones have already chosen
    // who answers them.
    filters_.emplace_back(uri, context);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (const HRESULT entered = usable("RemoveWebResourceRequestedFilter"); FAILED(entered)) {
        return entered;
    }
    if (uri == nullptr) {
        return E_INVALIDARG;
    }
    // Address text and context must both equal those given when the filter was added. The pattern
    // is not interpreted here, so removing "*" leaves a narrower filter in place.
    std::erase_if(filters_, [&](const auto& filter) {
        return filter.first == uri && filter.second == context;
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WebView::get_Profile(ICoreWebView2Profile** profile) {
    if (const HRESULT entered = usable("get_Profile"); FAILED(entered)) {
        return entered;
    }
    // Checked first, as the new object is written straight through the pointer. Detach then hands
    // its reference to the caller, who has to release it.
    if (profile == nullptr) {
        return E_POINTER;
    }
    // A new object each time: the runtime, too, promises no identity of the profile's object.
    *profile = make_object<Profile>().Detach();
    return S_OK;
}

}  // namespace brevix::standin
