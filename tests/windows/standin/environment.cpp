#include "standin/environment.hpp"

#include <commctrl.h>

#include <array>
#include <cstdio>
#include <map>

#include "platform/wide_text.hpp"
#include "standin/browser.hpp"
#include "standin/controller.hpp"
#include "standin/data_folder.hpp"
#include "standin/log.hpp"
#include "standin/module.hpp"
#include "standin/uri_text.hpp"
#include "standin/web_resource.hpp"

namespace brevix::standin {

namespace {

std::string window_text(HWND window) {
    // The longest text is "0x", 16 digits and the closing zero, 19 characters in all, so 32 are
    // enough for a 64-bit handle.
    std::array<char, 32> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    return hex.data();
}

// A string an options getter hands out, freed here.
std::wstring option_text(
    HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*getter)(LPWSTR*),
    ICoreWebView2EnvironmentOptions* options) {
    LPWSTR value = nullptr;
    std::wstring text;
    // A getter that fails and one that gives null both end as an empty string, so the caller can't
    // tell them from an option left unset.
    if (SUCCEEDED((options->*getter)(&value)) && value != nullptr) {
        text = value;
    }
    ::CoTaskMemFree(value);
    return text;
}

std::vector<std::string> custom_schemes_of(ICoreWebView2EnvironmentOptions* options) {
    std::vector<std::string> schemes;
    ComPtr<ICoreWebView2EnvironmentOptions4> with_schemes;
    // An options object without this later interface is no error: it just has no custom schemes.
    if (FAILED(options->QueryInterface(IID_PPV_ARGS(&with_schemes)))) {
        return schemes;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    if (FAILED(with_schemes->GetCustomSchemeRegistrations(&count, &registrations))) {
        return schemes;
    }
    for (UINT32 index = 0; index < count; ++index) {
        LPWSTR name = nullptr;
        if (SUCCEEDED(registrations[index]->get_SchemeName(&name)) && name != nullptr) {
            schemes.push_back(platform::from_wide(name));
        }
        ::CoTaskMemFree(name);
        // The array comes with a reference on each entry, and each is given back here, also when
        // the name could not be read. The array itself is freed after the loop.
        registrations[index]->Release();
    }
    ::CoTaskMemFree(registrations);
    return schemes;
}

void complete_controller(std::uint64_t environment_serial, int id, HWND parent,
                         ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    HRESULT failure = S_OK;
    // A planned failure for this number comes before the real checks, so the host gets exactly
    // that code whatever state the browser and the window are in.
    const auto planned = browser().faults.controller_failures.find(id);
    if (planned != browser().faults.controller_failures.end()) {
        failure = static_cast<HRESULT>(planned->second);
    } else if (browser().exited) {
        failure = invalid_state;
    } else if (::IsWindow(parent) == FALSE) {
        failure = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    }
    auto core = std::make_shared<ViewCore>();
    core->id = id;
    // A surface is made only if nothing has failed so far. The result variable goes along into the
    // call and is tested again below, so both kinds of failure take the same way out.
    if (SUCCEEDED(failure)) {
        core->surface = Surface::create(parent, id, failure);
    }
    if (FAILED(failure)) {
        write_log(LogLine("controller_failed")
                      .number("id", id)
                      .text("hresult", hresult_hex(static_cast<std::uint32_t>(failure))));
        (void)invoke_handler(*handler, failure, nullptr);
        return;
    }
    // The environment lives as long as its controllers (the host may have let go of it).
    ComPtr<ICoreWebView2Environment> environment = find_live_as<Environment>(environment_serial);
    const auto controller = make_object<Controller>(std::move(environment), std::move(core));
    // Both the log line and controller_created come before the handler, so whatever the host does
    // inside its handler is recorded after them.
    write_log(LogLine("controller").number("id", id).text("parent", window_text(parent)));
    controller_created(id);
    (void)invoke_handler(*handler, S_OK, controller.Get());
}

// Controller creations not completed yet, by controller number: the parent's destruction
// completes them at once with E_ABORT, as the runtime does, before DestroyWindow returns.
struct PendingController {
    HWND parent = nullptr;
    // Holds a reference because the host may release its own handler pointer as soon as the
    // creation call has returned.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
};

std::map<int, PendingController>& pending_controllers() {
    // Allocated and never deleted, so no handler is released by static destructors while the
    // process is shutting down.
    static auto* pending = new std::map<int, PendingController>;
    return *pending;
}

// Sits on the parent window while a creation is pending. Windows tells subclasses apart by
// procedure and id, and the id is the controller number, so a parent with requests 3 and 4 pending
// has two entries, and its WM_DESTROY reaches both through DefSubclassProc.
LRESULT CALLBACK watch_parent(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                              DWORD_PTR) {
    if (message == WM_DESTROY) {
        ::RemoveWindowSubclass(window, &watch_parent, id);
        const auto found = pending_controllers().find(static_cast<int>(id));
        if (found != pending_controllers().end()) {
            // The entry is moved out and erased before the handler runs. The task posted earlier
            // then finds nothing and returns, so the host is not answered twice, even if its
            // handler runs a message loop.
            const PendingController pending = std::move(found->second);
            pending_controllers().erase(found);
            write_log(LogLine("controller_failed")
                          .number("id", static_cast<std::int64_t>(id))
                          .text("hresult", hresult_hex(static_cast<std::uint32_t>(E_ABORT))));
            (void)invoke_handler(*pending.handler.Get(), E_ABORT, nullptr);
        }
    }
    // WM_DESTROY is passed on as well, so the window's own procedure still does its cleanup.
    return ::DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

HRESULT STDMETHODCALLTYPE Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (const HRESULT entered = enter("CreateCoreWebView2Controller"); FAILED(entered)) {
        return entered;
    }
    if (handler == nullptr) {
        return E_POINTER;
    }
    if (parent == nullptr || ::IsWindow(parent) == FALSE) {
        return E_INVALIDARG;
    }
    // Counted only after the arguments have passed, so a call refused above uses up no number.
    // Planned controller failures are looked up by this number, which makes the order of accepted
    // requests matter to a test.
    const int id = ++browser().controllers_requested;
    pending_controllers()[id] = PendingController{parent, handler};
    ::SetWindowSubclass(parent, &watch_parent, static_cast<UINT_PTR>(id), 0);
    // The task carries the environment's serial number instead of a reference, so a pending
    // request does not keep the environment alive by itself; complete_controller looks it up
    // again.
    post([environment = serial(), id] {
        const auto found = pending_controllers().find(id);
        if (found == pending_controllers().end()) {
            return;  // aborted with its parent
        }
        const PendingController pending = std::move(found->second);
        // Entry and subclass are both gone before the handler is called, so destroying the parent
        // inside the handler no longer leads to an E_ABORT answer.
        pending_controllers().erase(found);
        ::RemoveWindowSubclass(pending.parent, &watch_parent, static_cast<UINT_PTR>(id));
        complete_controller(environment, id, pending.parent, pending.handler.Get());
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Environment::CreateWebResourceResponse(
    IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
    ICoreWebView2WebResourceResponse** response) {
    if (const HRESULT entered = enter("CreateWebResourceResponse"); FAILED(entered)) {
        return entered;
    }
    // Detach below passes the new object's reference to the caller, who has to release it. A null
    // reason or header text is allowed and replaced before it is used as a string.
    if (response == nullptr) {
        return E_POINTER;
    }
    *response =
        make_object<WebResourceResponse>(content, status, reason != nullptr ? reason : L"",
                                         parse_header_lines(headers != nullptr ? headers : L""))
            .Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Environment::get_BrowserVersionString(LPWSTR* version) {
    const HRESULT entered = enter("get_BrowserVersionString");
    return FAILED(entered) ? entered : co_task_text(standin_browser_version, version);
}

HRESULT STDMETHODCALLTYPE Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) {
    const HRESULT entered = enter("add_NewBrowserVersionAvailable");
    return FAILED(entered) ? entered : new_version_available_.add(handler, token);
}

HRESULT STDMETHODCALLTYPE
Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
    const HRESULT entered = enter("remove_NewBrowserVersionAvailable");
    return FAILED(entered) ? entered : new_version_available_.remove(token);
}

HRESULT create_environment(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT planned = read_test_plan(); FAILED(planned)) {
        return planned;
    }
    // Fails the call itself, so the handler is not called at all. The environment_handler fault
    // further down lets the call succeed and reports its code through the handler instead.
    if (const auto& failure = browser().faults.environment_call) {
        return static_cast<HRESULT>(*failure);
    }
    if (const HRESULT adopted = adopt_calling_thread(module_instance()); FAILED(adopted)) {
        if (adopted == RPC_E_WRONG_THREAD) {
            // One thread per process owns the stand-in's objects.
            write_log(
                LogLine("wrong_thread")
                    .text("method", std::string_view("CreateCoreWebView2EnvironmentWithOptions")));
        }
        return adopted;
    }
    // The options are copied into strings during the call, because the task posted below keeps no
    // reference to the options object.
    std::wstring arguments;
    std::wstring language;
    std::vector<std::string> schemes;
    if (options != nullptr) {
        arguments =
            option_text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, options);
        language = option_text(&ICoreWebView2EnvironmentOptions::get_Language, options);
        schemes = custom_schemes_of(options);
    }
    write_log(LogLine("environment")
                  .text("user_data_folder",
                        std::wstring_view(user_data_folder != nullptr ? user_data_folder : L""))
                  .text("browser_arguments", std::wstring_view(arguments))
                  .text("language", std::wstring_view(language))
                  .texts("schemes", schemes));
    for (const std::string& scheme : schemes) {
        // scheme_of is given the start of a URI, so a bare name such as "app" goes in as "app:".
        browser().custom_schemes.push_back(scheme_of(scheme + ":"));
    }
    std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
    // One text stands for all options when the folder is claimed: "--a", "en" and the scheme "app"
    // give "--a|en|app". It is compared as a whole, so the same schemes in another order count as
    // different options.
    std::wstring options_text = arguments + L"|" + language;
    for (const std::string& scheme : schemes) {
        options_text += L"|" + platform::to_wide(scheme);
    }
    post([answer = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(handler),
          folder = std::move(folder), options_text = std::move(options_text)] {
        HRESULT failure = S_OK;
        if (const auto& planned = browser().faults.environment_handler) {
            failure = static_cast<HRESULT>(*planned);
        } else {
            failure = claim_data_folder(folder, options_text);
        }
        if (FAILED(failure)) {
            write_log(LogLine("environment_failed")
                          .text("hresult", hresult_hex(static_cast<std::uint32_t>(failure))));
            (void)invoke_handler(*answer.Get(), failure, nullptr);
            return;
        }
        // Reached only when the folder has been claimed, so a failed creation neither asks for a
        // browser process nor changes the recorded folder.
        browser_process_needed();
        browser().user_data_folder = folder;
        // This reference ends with the task, so a host that wants to keep the environment takes
        // its own inside the handler.
        const auto environment = make_object<Environment>();
        (void)invoke_handler(*answer.Get(), S_OK, environment.Get());
    });
    return S_OK;
}

}  // namespace brevix::standin
