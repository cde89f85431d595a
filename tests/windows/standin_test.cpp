// The stand-in WebView2 runtime that brevix.exe is tested against: what it reads from a test's
// environment and from addresses, and the rules it holds a host to, checked through its own
// exports as the shell calls them.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/win32/webview2_win32.hpp"
#include "standin/fault_plan.hpp"
#include "standin/json_line.hpp"
#include "standin/uri_text.hpp"
#include "windows_test_support.hpp"

namespace brevix::standin {
namespace {

using namespace std::chrono_literals;

// Covers both forms of an item: a name with = and a hexadecimal code, and a name with @ and a
// delay in milliseconds.
TEST(StandinPlan, FaultsAsATestWritesThem) {
    // The number behind controller becomes the map's key: controller2=0x8007139F is stored as 2
    // with 0x8007139F. With controller12 the test makes sure that a number of two digits is read
    // whole and not as 1.
    const auto plan = parse_fault_plan(
        "environment_handler=0x80070002,controller2=0x8007139F,browser_process@1500,"
        "render_process1@20,controller12=0x80004005");
    // Has to be fatal: the lines below dereference plan, which holds no value when parsing failed.
    ASSERT_TRUE(plan) << plan.error().message;
    // A failing call and a failing handler are separate faults; asking for the second must not set
    // the first.
    EXPECT_FALSE(plan->environment_call);
    EXPECT_EQ(plan->environment_handler, 0x80070002u);
    EXPECT_EQ(plan->controller_failures,
              (std::map<int, std::uint32_t>{{2, 0x8007139Fu}, {12, 0x80004005u}}));
    EXPECT_EQ(plan->browser_process_exit, Milliseconds(1500));
    EXPECT_EQ(plan->render_process_exits, (std::map<int, Milliseconds>{{1, Milliseconds(20)}}));
    // browser_process alone leaves the once flag unset; the second text sets the same delay field
    // and the flag with it.
    EXPECT_FALSE(plan->browser_process_exits_once || plan->linger || plan->stay_without_completion);
    const auto once = parse_fault_plan("browser_process_once@700,linger@300,stay_silent");
    ASSERT_TRUE(once) << once.error().message;
    EXPECT_EQ(once->browser_process_exit, Milliseconds(700));
    EXPECT_TRUE(once->browser_process_exits_once);
    EXPECT_EQ(once->linger, Milliseconds(300));
    EXPECT_TRUE(once->stay_without_completion);
    // Nothing asked, nothing planned; empty items are no error.
    const auto empty = parse_fault_plan(",");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->environment_call || empty->browser_process_exit);
}

TEST(StandinPlan, RefusesWhatItCannotRead) {
    // Each text breaks a rule: a missing code, one without 0x or without digits, no controller
    // number, number 0 or a letter for it, nine digits where 32 bits hold eight, and a delay that
    // is missing, negative or has a unit. The item with oops shows that one bad item refuses the
    // whole text, even after a good one.
    for (const std::string_view text :
         {"environment_call", "environment_call=80004005", "environment_call=0x", "controller=0x1",
          "controller0=0x1", "controllerx=0x1", "controller1=0x123456789", "browser_process",
          "browser_process@", "browser_process@-5", "render_process@5", "render_process1@1s",
          "crash@5", "environment_call=0x80004005,oops", "linger", "linger@x", "stay_silent@5"}) {
        // Not fatal, so the loop goes on and each text that was wrongly accepted is named.
        EXPECT_FALSE(parse_fault_plan(text)) << text;
    }
    // For actions the number, a text that is not empty and a delay are all needed: new_window2=@5
    // has no text, drop and web_message have no number here. An unknown name such as open1 is
    // refused, and so is process_exit with browser, while render is accepted in the next test.
    for (const std::string_view text :
         {"new_window2", "new_window2=http://x", "new_window2=@5", "drop=C:\\a@5", "drop1=C:\\a@x",
          "open1=a@5", "web_message={}@5", "process_exit2=browser@5"}) {
        EXPECT_FALSE(parse_actions(text)) << text;
    }
}

// The delay follows the last @, and the name ends at the first =. So unsaved3=x@y@5 gives the text
// x@y and 5 ms, and the address keeps both its u@ and its b=c.
TEST(StandinPlan, ActionsKeepAnAtSignInTheAddress) {
    const auto actions = parse_actions(
        "new_window2=http://u@127.0.0.1:8/a?b=c@300,drop1=Z:\\tmp\\a b.txt@0,"
        "unsaved3=x@y@5,web_message2=\"a@b\"@7,navigate2=http://127.0.0.2:9/@10,"
        "process_exit2=render@20");
    ASSERT_TRUE(actions) << actions.error().message;
    // Comparing whole vectors also checks that the actions stay in the order written. The quotes
    // around a@b are part of the text, which a web message needs to be a JSON string.
    EXPECT_EQ(*actions,
              (std::vector<PlannedAction>{
                  {ActionKind::new_window, 2, "http://u@127.0.0.1:8/a?b=c", Milliseconds(300)},
                  {ActionKind::drop, 1, "Z:\\tmp\\a b.txt", Milliseconds(0)},
                  {ActionKind::unsaved, 3, "x@y", Milliseconds(5)},
                  {ActionKind::web_message, 2, "\"a@b\"", Milliseconds(7)},
                  {ActionKind::navigate, 2, "http://127.0.0.2:9/", Milliseconds(10)},
                  {ActionKind::process_exit, 2, "render", Milliseconds(20)}}));
}

TEST(StandinAddresses, FiltersMatchWithWildcardsAndWithoutCase) {
    struct Case {
        std::string_view uri;
        std::string_view filter;
        bool matches;
    };
    // A filter must cover the whole address: a.css?x fails against *.css because ?x is left over.
    // The star may stand for nothing, the question mark needs exactly one character. In the last
    // case a star that first takes nothing fails at the third letter, abc against abd, so the
    // matcher has to go back and let the star take abc.
    const Case cases[] = {
        {"brevix://localhost/loading.html", "brevix://*", true},
        {"BREVIX://localhost/", "brevix://*", true},
        {"brevix://localhost/a.css", "brevix://localhost/*.css", true},
        {"brevix://localhost/a.css?x", "brevix://localhost/*.css", false},
        {"brevix://localhost/a", "brevix://localhost/?", true},
        {"brevix://localhost/", "brevix://localhost/?", false},
        {"http://127.0.0.1/", "brevix://*", false},
        {"anything", "*", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"abcabd", "*abd", true},
    };
    for (const Case& test : cases) {
        // Compares with the expected value instead of asserting true, so the table can hold
        // matches and misses together; the message shows the pair that failed.
        EXPECT_EQ(matches_filter(test.uri, test.filter), test.matches)
            << test.uri << " ~ " << test.filter;
    }
}

TEST(StandinAddresses, OnlyLoopbackHttpIsFetched) {
    const auto plain = loopback_http_target("http://127.0.0.1:8123/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, 8123);
    EXPECT_EQ(plain->path, "/");
    // The host keeps its port, which is the form an HTTP Host header needs when the port is not
    // the default.
    EXPECT_EQ(plain->host, "127.0.0.1:8123");
    // Several rules in one address: the scheme's case does not matter, a missing path becomes /
    // before the query, and the fragment is dropped, since it is not sent to a server. That turns
    // ?q=1#top into /?q=1.
    const auto query = loopback_http_target("HTTP://localhost:9?q=1#top");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->port, 9);
    EXPECT_EQ(query->path, "/?q=1");
    const auto default_port = loopback_http_target("http://127.0.0.1/a/b");
    ASSERT_TRUE(default_port);
    // Without a port in the address, HTTP's default is used.
    EXPECT_EQ(default_port->port, 80);
    EXPECT_EQ(default_port->path, "/a/b");
    // Refused are another scheme, a host that is not loopback, port 0, a port above 65535, an
    // empty port, one with a letter in it, and the IPv6 loopback in brackets.
    for (const std::string_view uri :
         {"https://127.0.0.1/", "http://10.0.0.1/", "http://127.0.0.1:0/",
          "http://127.0.0.1:70000/", "http://127.0.0.1:/", "http://127.0.0.1:8x/",
          "http://[::1]:80/", "brevix://localhost/"}) {
        EXPECT_FALSE(loopback_http_target(uri)) << uri;
    }
}

TEST(StandinAddresses, StatusLinesSchemesFilesAndHeaders) {
    EXPECT_EQ(http_status("HTTP/1.0 200 OK\r\n\r\n"), 200);
    // The line may end right after the code, with no reason phrase and no line break.
    EXPECT_EQ(http_status("HTTP/1.1 404"), 404);
    // The code must have exactly three digits: 20 is too short here and 2000 below too long.
    // HTTP/2 is refused because only the 1.x form of the line is read.
    EXPECT_FALSE(http_status("HTTP/1.1 20"));
    EXPECT_FALSE(http_status("HTTP/2 200 OK"));
    EXPECT_FALSE(http_status("HTTP/1.1 2000 OK"));
    EXPECT_FALSE(http_status(""));

    // A redirect's Location, and where it leads from the address that answered.
    const std::string_view redirect =
        "HTTP/1.1 302 Found\r\nlocation:  /next?a=b \r\nX: y\r\n\r\nLocation: body";
    // The name is found although its case differs, and the blanks on both sides of the value are
    // cut off.
    EXPECT_EQ(http_header(redirect, "Location"), "/next?a=b");
    EXPECT_FALSE(http_header(redirect, "Content-Type"));
    // The empty line ends the headers, so a Location in the body does not count.
    EXPECT_FALSE(http_header("HTTP/1.1 200 OK\r\n\r\nLocation: /x\r\n", "Location"));
    // A path from the root replaces the old path and its query together; scheme, host and port
    // stay.
    EXPECT_EQ(redirect_target("http://127.0.0.1:8/away?to=x", "/next"), "http://127.0.0.1:8/next");
    // The base address may lack a path; the result must still have one slash between port and
    // next.
    EXPECT_EQ(redirect_target("http://127.0.0.1:8", "/next"), "http://127.0.0.1:8/next");
    EXPECT_EQ(redirect_target("http://127.0.0.1:8/", "https://example.org/"),
              "https://example.org/");
    // Two slashes name another host in a relative reference, so this must not be taken for a path
    // from the root. A path relative to the current one is not resolved either.
    EXPECT_FALSE(redirect_target("http://127.0.0.1:8/", "//elsewhere/"));
    EXPECT_FALSE(redirect_target("http://127.0.0.1:8/", "relative"));

    // The scheme comes back in lower case, so callers can compare it directly.
    EXPECT_EQ(scheme_of("Brevix://localhost/"), "brevix");
    EXPECT_EQ(scheme_of("about:blank"), "about");
    EXPECT_EQ(scheme_of("no scheme here"), "");
    // There is a colon, but the text before it starts with a slash and so is no scheme.
    EXPECT_EQ(scheme_of("/path:x"), "");

    // The name holds what needs escaping: a blank becomes %20, the percent sign %25, and the two
    // UTF-8 bytes of the u with dots %C3%BC. Backslashes turn into slashes, and the drive's colon
    // stays as it is.
    const std::string uri = file_uri("Z:\\tmp\\a b%\xC3\xBC.txt");
    EXPECT_EQ(uri, "file:///Z:/tmp/a%20b%25%C3%BC.txt");
    // The way back must give the same bytes, otherwise a dropped file would be looked for under
    // another name.
    EXPECT_EQ(file_path_of_uri(uri), "Z:\\tmp\\a b%\xC3\xBC.txt");
    // An escape needs two hexadecimal digits; cut off after one, the address is refused instead of
    // read in part.
    EXPECT_FALSE(file_path_of_uri("file:///a%2"));
    EXPECT_FALSE(file_path_of_uri("http://127.0.0.1/"));

    // Lines that cannot be headers are left out without failing the rest: broken has no colon, and
    // the last has an empty name. X-A loses the blank after its value.
    EXPECT_EQ(parse_header_lines(L"Content-Type: text/html\r\nX-A:b \r\nbroken\r\n: nameless\n"),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"Content-Type", L"text/html"},
                                                                  {L"X-A", L"b"}}));
}

TEST(StandinLog, LinesAreJsonObjectsWithOpAndMsFirst) {
    // Fields appear in the order of the calls, after op and ms, whose value is the number given to
    // render. The explicit string_view selects the narrow overload of text.
    const std::string line = LogLine("navigate")
                                 .number("id", 2)
                                 .text("uri", std::string_view("a\"b\\c\n\x01"))
                                 .boolean("ok", false)
                                 .texts("schemes", {"brevix", "x"})
                                 .render(17);
    EXPECT_EQ(line,
              "{\"op\":\"navigate\",\"ms\":17,\"id\":2,\"uri\":\"a\\\"b\\\\c\\n\\u0001\","
              "\"ok\":false,\"schemes\":[\"brevix\",\"x\"]}");
    EXPECT_EQ(LogLine("x").text("w", std::wstring_view(L"\u00fc")).render(0),
              "{\"op\":\"x\",\"ms\":0,\"w\":\"\xC3\xBC\"}");
    EXPECT_EQ(hresult_hex(0x8007139F), "0x8007139f");
}

// Dispatches this thread's messages until `done` or `limit` has passed.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto give_up_at = std::chrono::steady_clock::now() + limit;
    // The condition is checked before the time: one that already holds returns true without
    // dispatching anything, and one that becomes true in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up_at) {
            return false;
        }
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
    return true;
}

bool has_line(const std::vector<std::string>& lines, std::string_view op, std::string_view rest) {
    // Relies on op being the first field. The closing quote ends the name, so web_message does not
    // also find web_message_handler.
    const std::string start = "{\"op\":\"" + std::string(op) + "\"";
    return std::ranges::any_of(lines, [&](const std::string& line) {
        // An empty rest is found in any line, so passing "" asks only whether the operation was
        // logged.
        return line.starts_with(start) && line.find(rest) != std::string::npos;
    });
}

// What TryGetWebMessageAsString gives: the string a message is, and for any other message,
// nothing.
TEST(StandinLog, WebMessagesThatAreStrings) {
    // An empty string is a message with empty content and differs from nullopt. The pair d83d de00
    // makes one character: 0x10000 + 0xF400 + 0x200 is 0x1F600, in UTF-8 f0 9f 98 80; either half
    // alone is refused. The other refusals are text after the closing quote, an escaped last quote
    // that leaves the string open, \x, which JSON does not know, a raw line break and a lone
    // quote.
    const struct {
        std::string_view json;
        std::optional<std::string> content;
    } cases[] = {
        {R"("call")", "call"},
        {R"( "a\"b\\c\/d\n" )", "a\"b\\c/d\n"},
        {R"("\u4e2d\ud83d\ude00")", "\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {R"("")", ""},
        {R"({"call":"x"})", std::nullopt},
        {"42", std::nullopt},
        {R"("a"b")", std::nullopt},
        {R"("a\")", std::nullopt},
        {R"("\ud83d")", std::nullopt},
        {R"("\ude00")", std::nullopt},
        {R"("\x41")", std::nullopt},
        {"\"a\nb\"", std::nullopt},
        {"\"", std::nullopt},
    };
    for (const auto& [json, content] : cases) {
        EXPECT_EQ(json_string_content(json), content) << json;
    }
}

// The only test that loads the stand-in: its objects belong to one thread per process.
TEST(StandinRuntime, HoldsTheHostToItsThreadAndAnswersLater) {
    using shell::win32::make_handler;
    // Serves twice, for the log and as the user data folder.
    test::TempFolder folder;
    const std::filesystem::path log = folder.path() / L"standin.jsonl";
    // The variables are set before the library is loaded, so they are in place whenever it reads
    // them.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"BREVIX_STANDIN_LOG", log.c_str()));
    // A null value removes the variable, so a plan left in the surrounding environment cannot make
    // this test fail.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"BREVIX_STANDIN_FAIL", nullptr));
    // Played once the first navigation has completed.
    ASSERT_TRUE(::SetEnvironmentVariableW(
        L"BREVIX_STANDIN_ACT",
        L"new_window1=http://127.0.0.1:1/opened@0,drop1=C:\\a.txt@0,unsaved1=draft@0,"
        L"web_message1=\"hi\"@0,web_message1={\"n\":1}@0"));
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // Loaded by its full path beside the test program, so no other library of the same name on the
    // search path is taken.
    HMODULE standin = ::LoadLibraryW(
        (platform::current_executable_path().value().parent_path() / BREVIX_STANDIN_LOADER)
            .c_str());
    ASSERT_NE(standin, nullptr);
    using Create =
        HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                 ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    // The step through void (*)() keeps compilers that check casts between function types from
    // warning; the real signature is the one in Create.
    const auto create = reinterpret_cast<Create>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(standin, "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_NE(create, nullptr);
    // A real window is needed: the web view's window becomes its child, which the focus check
    // below relies on.
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                    nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    ::ShowWindow(parent, SW_SHOW);

    shell::win32::ComPtr<ICoreWebView2Environment> environment;
    ASSERT_EQ(create(nullptr, folder.path().c_str(), nullptr,
                     make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                         [&](HRESULT result, ICoreWebView2Environment* created) {
                             EXPECT_EQ(result, S_OK);
                             // The pointer passed in belongs to the caller, so it is stored in a
                             // ComPtr to outlast the handler.
                             environment = created;
                             return S_OK;
                         })
                         .Get()),
              S_OK);
    // Checked before any message has been dispatched: an answer inside the call would already have
    // set environment.
    EXPECT_EQ(environment, nullptr) << "the handler ran inside the call";
    ASSERT_TRUE(pump_until([&] { return environment != nullptr; }));

    shell::win32::ComPtr<ICoreWebView2Controller> controller;
    ASSERT_EQ(environment->CreateCoreWebView2Controller(
                  parent, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              [&](HRESULT result, ICoreWebView2Controller* created) {
                                  EXPECT_EQ(result, S_OK);
                                  controller = created;
                                  return S_OK;
                              })
                              .Get()),
              S_OK);
    EXPECT_EQ(controller, nullptr) << "the handler ran inside the call";
    ASSERT_TRUE(pump_until([&] { return controller != nullptr; }));
    shell::win32::ComPtr<ICoreWebView2> web_view;
    ASSERT_EQ(controller->get_CoreWebView2(&web_view), S_OK);

    // Another thread may hold references but call nothing else.
    HRESULT from_elsewhere = S_OK;
    // The raw interface pointer is used without marshalling, so the call really runs on the other
    // thread. The join comes before from_elsewhere is read, so the two threads do not touch it at
    // once.
    std::thread([&] {
        shell::win32::ComPtr<ICoreWebView2> held = web_view;
        from_elsewhere = held->Navigate(L"about:blank");
    }).join();
    EXPECT_EQ(from_elsewhere, RPC_E_WRONG_THREAD);

    // AllowExternalDrop belongs to a later controller version, so that interface has to be queried
    // for first.
    shell::win32::ComPtr<ICoreWebView2Controller4> newest;
    ASSERT_EQ(controller.As(&newest), S_OK);
    BOOL drop_allowed = FALSE;
    EXPECT_EQ(newest->get_AllowExternalDrop(&drop_allowed), S_OK);
    EXPECT_TRUE(drop_allowed);
    // Stays off for the rest of the test, so the planned drop of C:\a.txt is logged with navigated
    // false.
    EXPECT_EQ(newest->put_AllowExternalDrop(FALSE), S_OK);
    int focus_events = 0;
    EventRegistrationToken focus_token{};
    ASSERT_EQ(controller->add_GotFocus(
                  make_handler<ICoreWebView2FocusChangedEventHandler>([&](ICoreWebView2Controller*,
                                                                          IUnknown*) {
                      ++focus_events;
                      return S_OK;
                  }).Get(),
                  &focus_token),
              S_OK);
    // Two effects at different times: the keyboard focus is already in the web view when the call
    // returns, but GotFocus is raised only once messages are dispatched.
    EXPECT_EQ(controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT), S_OK);
    EXPECT_EQ(::GetParent(::GetFocus()), parent) << "the focus is in the web view's window";
    EXPECT_EQ(focus_events, 0);
    ASSERT_TRUE(pump_until([&] { return focus_events == 1; }));
    EXPECT_EQ(controller->remove_GotFocus(focus_token), S_OK);

    // Keys in the web view: accelerators reach the host first, typing does not.
    std::vector<UINT> accelerators;
    EventRegistrationToken key_token{};
    ASSERT_EQ(
        controller->add_AcceleratorKeyPressed(
            make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                [&](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                    UINT key = 0;
                    args->get_VirtualKey(&key);
                    accelerators.push_back(key);
                    // Claims F5 and lets F6 through, so the log must show both values of handled.
                    return args->put_Handled(key == VK_F5 ? TRUE : FALSE);
                })
                .Get(),
            &key_token),
        S_OK);
    // MoveFocus has put the focus there, which is how the test gets at the web view's own window.
    // SendMessageW returns after the key has been processed, so the list can be checked without
    // pumping.
    HWND web_view_window = ::GetFocus();
    ::SendMessageW(web_view_window, WM_KEYDOWN, 'A', 0x001E0001);
    ::SendMessageW(web_view_window, WM_KEYDOWN, VK_F5, 0x003F0001);
    ::SendMessageW(web_view_window, WM_KEYDOWN, VK_F6, 0x00400001);
    EXPECT_EQ(accelerators, (std::vector<UINT>{VK_F5, VK_F6}));
    EXPECT_EQ(controller->remove_AcceleratorKeyPressed(key_token), S_OK);
    ::SendMessageW(web_view_window, WM_KEYDOWN, VK_F5, 0x003F0001);
    // The count stays at two although F5 was sent again.
    EXPECT_EQ(accelerators.size(), 2u) << "the removed handler was called";
    EXPECT_EQ(controller->NotifyParentWindowPositionChanged(), S_OK);

    // A handler that takes its time: the outcome waits for its deferral.
    shell::win32::ComPtr<ICoreWebView2Deferral> new_window_deferral;
    EventRegistrationToken token{};
    ASSERT_EQ(web_view->add_NewWindowRequested(
                  make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                          // Marks the request as handled but keeps the deferral, so the decision
                          // is known while its outcome has to wait.
                          args->put_Handled(TRUE);
                          return args->GetDeferral(&new_window_deferral);
                      })
                      .Get(),
                  &token),
              S_OK);
    bool navigated = false;
    ASSERT_EQ(web_view->add_NavigationCompleted(
                  make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                          BOOL success = FALSE;
                          args->get_IsSuccess(&success);
                          // Only a success counts, so a failed navigation shows up as a wait that
                          // runs out.
                          navigated = success != FALSE;
                          return S_OK;
                      })
                      .Get(),
                  &token),
              S_OK);
    // Holds copies: the argument object and the strings read from it do not outlast the handler.
    struct WebMessage {
        std::wstring source;
        std::wstring json;
        HRESULT as_string = S_OK;
        std::wstring text;
    };
    std::vector<WebMessage> messages;
    ASSERT_EQ(web_view->add_WebMessageReceived(
                  make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                          WebMessage message;
                          shell::win32::CoTaskString source, json, text;
                          args->get_Source(source.out());
                          args->get_WebMessageAsJson(json.out());
                          message.as_string = args->TryGetWebMessageAsString(text.out());
                          message.source = source.get();
                          message.json = json.get();
                          message.text = text.get();
                          messages.push_back(std::move(message));
                          return S_OK;
                      })
                      .Get(),
                  &token),
              S_OK);
    // Its completion also starts the planned actions, all with a delay of 0, so the handlers for
    // new windows and web messages had to be added before this line.
    ASSERT_EQ(web_view->Navigate(L"about:blank"), S_OK);
    std::wstring script_result;
    ASSERT_EQ(
        web_view->ExecuteScript(
            L"document.title",
            make_handler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT, LPCWSTR result) {
                script_result = result;
                return S_OK;
            }).Get()),
        S_OK);
    // Neither answer may come inside its call; both arrive in the pumping below.
    EXPECT_FALSE(navigated);
    EXPECT_TRUE(script_result.empty());
    ASSERT_TRUE(pump_until([&] { return navigated && !script_result.empty(); }));
    // The result is JSON text, so the word null, not an empty string.
    EXPECT_EQ(script_result, L"null");
    // Cleared before Reload, otherwise the wait would end at once on the earlier navigation's
    // result.
    navigated = false;
    ASSERT_EQ(web_view->Reload(), S_OK);
    ASSERT_TRUE(pump_until([&] { return navigated; }));
    EXPECT_EQ(web_view->remove_NavigationCompleted(token), S_OK);
    ASSERT_TRUE(pump_until([&] { return new_window_deferral != nullptr; }));
    // The condition never holds, so this simply dispatches messages for 300 ms; its false result
    // is expected and ignored.
    pump_until([] { return false; }, 300ms);  // the outcome's time, were it not held back
    EXPECT_FALSE(has_line(test::read_lines(log), "new_window", ""));
    ASSERT_EQ(new_window_deferral->Complete(), S_OK);
    // A deferral can be completed once; the second call must report an error.
    EXPECT_NE(new_window_deferral->Complete(), S_OK) << "completed twice";
    ASSERT_TRUE(pump_until([&] { return has_line(test::read_lines(log), "new_window", ""); }));

    // What the page posts reaches the host's handler later, with the document's address; only
    // a string is one for TryGetWebMessageAsString.
    ASSERT_TRUE(pump_until([&] { return messages.size() == 2; }));
    // The messages arrive in the order in which the plan lists them.
    EXPECT_EQ(messages[0].source, L"about:blank");
    EXPECT_EQ(messages[0].json, L"\"hi\"");
    EXPECT_EQ(messages[0].as_string, S_OK);
    EXPECT_EQ(messages[0].text, L"hi");
    EXPECT_EQ(messages[1].json, L"{\"n\":1}");
    // An object is no string, so only its JSON form can be read.
    EXPECT_EQ(messages[1].as_string, E_INVALIDARG);
    EXPECT_EQ(web_view->remove_WebMessageReceived(token), S_OK);
    // Web messages hold for a document as the setting was when it loaded.
    shell::win32::ComPtr<ICoreWebView2Settings> message_settings;
    ASSERT_EQ(web_view->get_Settings(&message_settings), S_OK);
    ASSERT_EQ(message_settings->put_IsWebMessageEnabled(FALSE), S_OK);
    // Still succeeds: the current document was loaded while the setting was on.
    EXPECT_EQ(web_view->PostWebMessageAsString(L"back"), S_OK);
    EventRegistrationToken reloaded_token{};
    navigated = false;
    ASSERT_EQ(web_view->add_NavigationCompleted(
                  make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                          navigated = true;
                          return S_OK;
                      })
                      .Get(),
                  &reloaded_token),
              S_OK);
    ASSERT_EQ(web_view->Reload(), S_OK);
    ASSERT_TRUE(pump_until([&] { return navigated; }));
    EXPECT_EQ(web_view->remove_NavigationCompleted(reloaded_token), S_OK);
    // The reloaded document took over the setting as off, so the same kind of call now fails. The
    // log check at the end finds the first message and no json one.
    EXPECT_TRUE(FAILED(web_view->PostWebMessageAsJson(L"{}")));
    // Turned on again for the documents that are loaded from here on.
    ASSERT_EQ(message_settings->put_IsWebMessageEnabled(TRUE), S_OK);
    message_settings = nullptr;
    // The host's ways into a page are logged.
    VARIANT object{};
    // An empty variant is enough for the call; its type is the 0 that the log check looks for.
    object.vt = VT_EMPTY;
    EXPECT_EQ(web_view->AddHostObjectToScript(L"bridge", &object), S_OK);
    EXPECT_EQ(web_view->AddHostObjectToScript(nullptr, &object), E_INVALIDARG);
    std::wstring script_id;
    ASSERT_EQ(web_view->AddScriptToExecuteOnDocumentCreated(
                  L"window.x = 1",
                  make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                      [&](HRESULT result, LPCWSTR id) {
                          EXPECT_EQ(result, S_OK);
                          script_id = id;
                          return S_OK;
                      })
                      .Get()),
              S_OK);
    EXPECT_TRUE(script_id.empty()) << "the handler ran inside the call";
    ASSERT_TRUE(pump_until([&] { return !script_id.empty(); }));

    // The page now has unsaved work: leaving it asks the host first, later and with a
    // deferral; not accepting cancels the navigation, accepting lets it go on.
    ASSERT_TRUE(pump_until([&] { return has_line(test::read_lines(log), "unsaved", ""); }));
    shell::win32::ComPtr<ICoreWebView2Settings> settings;
    ASSERT_EQ(web_view->get_Settings(&settings), S_OK);
    // With the default dialogs off, the question goes to the host as an event instead of being
    // shown by the runtime.
    ASSERT_EQ(settings->put_AreDefaultScriptDialogsEnabled(FALSE), S_OK);
    shell::win32::ComPtr<ICoreWebView2ScriptDialogOpeningEventArgs> question;
    shell::win32::ComPtr<ICoreWebView2Deferral> question_deferral;
    ASSERT_EQ(web_view->add_ScriptDialogOpening(
                  make_handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                          // The arguments are kept beyond the handler, because the answer is given
                          // later and before the deferral is completed.
                          question = args;
                          return args->GetDeferral(&question_deferral);
                      })
                      .Get(),
                  &token),
              S_OK);
    std::vector<std::pair<bool, COREWEBVIEW2_WEB_ERROR_STATUS>> outcomes;
    int starts = 0;
    EventRegistrationToken completed_token{};
    ASSERT_EQ(web_view->add_NavigationCompleted(
                  make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                          BOOL success = FALSE;
                          COREWEBVIEW2_WEB_ERROR_STATUS error{};
                          args->get_IsSuccess(&success);
                          args->get_WebErrorStatus(&error);
                          outcomes.emplace_back(success != FALSE, error);
                          return S_OK;
                      })
                      .Get(),
                  &completed_token),
              S_OK);
    EventRegistrationToken starting_token{};
    ASSERT_EQ(web_view->add_NavigationStarting(
                  make_handler<ICoreWebView2NavigationStartingEventHandler>(
                      [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) {
                          ++starts;
                          return S_OK;
                      })
                      .Get(),
                  &starting_token),
              S_OK);
    // Staying has to come first: the page and its unsaved work remain, so the second round is
    // asked again. After leaving, there would be no question left to wait for.
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "leave" : "stay");
        question = nullptr;
        question_deferral = nullptr;
        outcomes.clear();
        starts = 0;
        ASSERT_EQ(web_view->Navigate(L"about:blank"), S_OK);
        // Like the other events, the question must not be raised before Navigate has returned.
        EXPECT_EQ(question, nullptr) << "the question was raised inside the call";
        ASSERT_TRUE(pump_until([&] { return question != nullptr; }));
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        EXPECT_EQ(question->get_Kind(&kind), S_OK);
        EXPECT_EQ(kind, COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD);
        // Without Accept nothing else is called: completing the deferral alone means staying.
        if (leave) {
            EXPECT_EQ(question->Accept(), S_OK);
        }
        pump_until([] { return false; }, 200ms);
        // Even an accepted question does not let the navigation go on while the deferral is open.
        EXPECT_TRUE(outcomes.empty()) << "the navigation did not wait for the deferral";
        ASSERT_EQ(question_deferral->Complete(), S_OK);
        ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
        EXPECT_EQ(outcomes.front().first, leave);
        // NavigationStarting comes after the answer, so a refused navigation ends with no start,
        // and an accepted one has exactly one.
        EXPECT_EQ(starts, leave ? 1 : 0);
        if (!leave) {
            EXPECT_EQ(outcomes.front().second, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        }
    }
    // The page left is gone with its unsaved work: the next navigation asks nothing.
    question = nullptr;
    outcomes.clear();
    ASSERT_EQ(web_view->Navigate(L"about:blank"), S_OK);
    ASSERT_TRUE(pump_until([&] { return !outcomes.empty(); }));
    // Stayed null through a whole navigation, so nothing was asked.
    EXPECT_EQ(question, nullptr);
    EXPECT_EQ(web_view->remove_ScriptDialogOpening(token), S_OK);
    EXPECT_EQ(web_view->remove_NavigationCompleted(completed_token), S_OK);
    EXPECT_EQ(web_view->remove_NavigationStarting(starting_token), S_OK);
    question = nullptr;
    question_deferral = nullptr;
    settings = nullptr;

    EXPECT_EQ(controller->Close(), S_OK);
    // The ComPtr still holds the object after Close; the object exists, but its calls fail.
    EXPECT_EQ(web_view->Navigate(L"about:blank"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

    // Read after Close so that the close entry is included; the checks below run on this one copy.
    const auto lines = test::read_lines(log);
    EXPECT_TRUE(has_line(lines, "wrong_thread", "\"method\":\"ICoreWebView2::Navigate\""));
    EXPECT_TRUE(has_line(lines, "controller", "\"id\":1,"));
    EXPECT_TRUE(has_line(lines, "setting", "\"name\":\"AllowExternalDrop\",\"value\":false"));
    // Reason 1 is the number of MOVE_FOCUS_REASON_NEXT, passed to MoveFocus above.
    EXPECT_TRUE(has_line(lines, "focus", "\"id\":1,\"reason\":1"));
    EXPECT_TRUE(has_line(lines, "parent_moved", "\"id\":1"));
    EXPECT_TRUE(
        has_line(lines, "navigation_completed", "\"uri\":\"about:blank\",\"success\":true"));
    EXPECT_TRUE(has_line(lines, "script", "\"text\":\"document.title\""));
    EXPECT_TRUE(has_line(lines, "close", "\"id\":1"));
    EXPECT_TRUE(has_line(lines, "reload", "\"id\":1"));
    // 116 is VK_F5, which the handler claimed, and 117 in the next check is VK_F6, which it did
    // not.
    EXPECT_TRUE(has_line(lines, "accelerator_key", "\"key\":116,\"down\":true,\"handled\":true"));
    EXPECT_TRUE(has_line(lines, "accelerator_key", "\"key\":117,\"down\":true,\"handled\":false"));
    EXPECT_TRUE(
        has_line(lines, "new_window", "\"uri\":\"http://127.0.0.1:1/opened\",\"handled\":true"));
    // The host handled the request, so the runtime must not have opened a window of its own.
    EXPECT_FALSE(has_line(lines, "popup", ""));
    // The path is escaped twice, once for C++ and once for JSON; the log itself shows two
    // backslashes for the one in C:\a.txt.
    EXPECT_TRUE(has_line(lines, "drop", "\"path\":\"C:\\\\a.txt\",\"navigated\":false"));
    // One line for each round of the loop above: first staying, then leaving, both answered by the
    // host and not by a runtime dialog.
    EXPECT_TRUE(has_line(lines, "before_unload", "\"runtime_dialog\":false,\"leave\":false"));
    EXPECT_TRUE(has_line(lines, "before_unload", "\"runtime_dialog\":false,\"leave\":true"));
    EXPECT_TRUE(has_line(lines, "web_message_handler", "\"id\":1"));
    EXPECT_TRUE(has_line(lines, "web_message", "\"delivered\":true,\"handlers\":1"));
    EXPECT_TRUE(has_line(lines, "host_message", "\"kind\":\"string\",\"message\":\"back\""));
    // The call that failed after the reload must not have been logged as a message to the page.
    EXPECT_FALSE(has_line(lines, "host_message", "\"kind\":\"json\""));
    EXPECT_TRUE(has_line(lines, "host_object", "\"name\":\"bridge\",\"type\":0,\"allowed\":true"));
    EXPECT_TRUE(has_line(lines, "document_script", "\"text\":\"window.x = 1\""));
    ::DestroyWindow(parent);
}

}  // namespace
}  // namespace brevix::standin
