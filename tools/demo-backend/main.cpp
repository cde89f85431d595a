// velmar-backend (demo): a small stand-in for the backend service, to try the shell with and
// to test it against. It depends on nothing but the C++ library and the system: POSIX on
// Linux (velmar-backend), the Windows API with Winsock on Windows (velmar-backend.exe). This
// file holds everything that decides; platform.hpp is what it needs of the system.
//
// Command line: velmar-backend PORT
//   PORT is 1 to 65535 in plain decimal (no sign, no leading zero). Anything else, or any
//   other number of arguments, or an unusable environment variable below, ends the program
//   with one line on standard error and exit status 2.
//
// It serves HTTP/1.0 on 127.0.0.1:PORT, one request per connection, each connection in a
// thread of its own so that a connection kept open never holds up the next:
//   GET /         a small HTML page: title "Brevix", a heading, a line of text, on a
//                 background of #dcefe3 (red 220, green 239, blue 227) filling the window.
//                 It counts the visits of a client in a persistent cookie, to see whether
//                 the client keeps cookies across its runs: the response carries
//                     Set-Cookie: brevix_demo_visits=N; Max-Age=31536000; Path=/; SameSite=Lax
//                 where N is one more than the count in the request's Cookie header, and 1
//                 when the request carries no such cookie or its value is no plain decimal
//                 number from 1 to 1000000000
//   GET /health   "HTTP/1.0 200 OK", Content-Type, Content-Length, "Connection: close",
//                 body "ok", then the connection is closed (see BREVIX_DEMO_HEALTH)
//   GET /download a file to download (only with BREVIX_DEMO_CLICK=download:NAME and the two
//                 other download actions): type application/octet-stream, Content-Disposition
//                 attachment with NAME as its file name, body "brevix demo download" and a
//                 line feed
//   GET /away?to=URL  302 Found with Location: URL (the rest of the query as it stands)
//   GET /chosen   204 No Content; the file page reports the chosen file's name here, in
//                 the query, so that it shows in the record
//   other paths   404 Not Found; other methods 405; an unreadable request line 400
// A query ("?...") is ignored for routing.
//
// Environment variables, all optional:
//   BREVIX_DEMO_LISTEN_DELAY_MS=N  wait N milliseconds before listening (answers late).
//   BREVIX_DEMO_PAGE_DELAY_MS=N    wait N milliseconds before answering GET / (a slow page).
//   BREVIX_DEMO_HEALTH=MODE        how /health answers:
//       ok            (default) as above
//       never         reads the request, never answers, keeps the connection open until
//                     the client closes it
//       status:NNN    status NNN (100 to 599) with its reason phrase, for example
//                     "HTTP/1.0 503 Service Unavailable"
//       no-reason     status line "HTTP/1.0 200" without a reason phrase; " 200 " occurs
//                     nowhere in the response
//       keep-open     the normal 200 response, then the connection stays open for 60 s
//                     (or until the client closes it)
//       invalid-utf8  a 200 response whose body is the single byte 0xFF
//       stream        "HTTP/1.0 202 Accepted" headers, then bytes as fast as the client
//                     takes them, without end; " 200 " never occurs
//       drip          one byte per second without end, nothing else; " 200 " never occurs
//   BREVIX_DEMO_EXIT=N             exit at once with status N (0 to 255), before listening
//                                  and before spawning.
//   BREVIX_DEMO_SPAWN=N            at start, a chain of N (0 to 256) descendants: a child,
//                                  its child, and so on. Each sleeps 10 minutes unless
//                                  killed. On Linux they are forked: the command name (comm)
//                                  of each is "velmar-sleeper", its command line the
//                                  backend's. On Windows each is the program started again
//                                  (see "Descendants on Windows" below).
//   BREVIX_DEMO_ESCAPE=MODE        at start, descendants that leave the process tree:
//                                  daemon, chain:N, storm:N, and on Linux sigcont-storm:N
//                                  (escapees.hpp). On Windows a daemon is a sleeper whose
//                                  parent has exited, in a process group of its own and
//                                  without a console: the case that taskkill's walk along
//                                  living parents misses. Windows has no signals to stop and
//                                  continue a process with, so sigcont-storm is refused there
//                                  like an unknown mode (status 2). Linux names these
//                                  processes "velmar-escapee".
//   BREVIX_DEMO_LISTEN_ON=dual-stack  listen on the IPv6 address :: with IPv4 connections
//                                  taken too (IPV6_V6ONLY off), so that 127.0.0.1:PORT reaches
//                                  it as ::ffff:127.0.0.1, as many servers listen.
//   BREVIX_DEMO_FORK_AND_EXIT=1    at start (after BREVIX_DEMO_EXIT), fork: the started
//                                  process exits with status 0 at once and its child goes
//                                  on as the backend, as launchers do. Linux only
//                                  (elsewhere status 2).
//   BREVIX_DEMO_NO_LISTEN=1        never listen: run on without serving anything, as a
//                                  backend that could not bind its port and did not notice.
//   BREVIX_DEMO_RECORD=PATH        append a record of the run to PATH (created if missing).
//   BREVIX_DEMO_CLICK=ACTION       GET / serves, instead of the page above, a page of the same
//                                  background whose whole area is one thing to click:
//       link:URL      a link to URL with target="_blank"
//       open:URLS     an element whose click handler calls window.open() with the next
//                     of the space-separated URLS, the first at the first click
//       download:NAME a link to /download, which names the file NAME (UTF-8, sent as
//                     filename*=UTF-8''...)
//       broken-download:NAME  as download:NAME, but the connection closes long before the
//                     100000 bytes that the response's Content-Length promises
//       auto-download:NAME    as download:NAME, and at its load the page starts three
//                     downloads of /download by script, 300 ms apart, without the user
//       file          a file input; the name of the file chosen is requested as
//                     /chosen?name=... (percent-encoded)
//       alert:TEXT    an element whose click handler calls alert(TEXT)
//       unsaved       a text area, a page with unsaved work once something is typed in it:
//                     leaving it then asks first (its beforeunload handler objects)
//       hang          a page whose beforeunload handler never returns (an endless loop)
//       follow:URLS   a plain link (no target) to the next of the space-separated URLS
//       assign:URLS   an element whose click handler sets location to the next of URLS
//       refresh:URL   a page that a meta refresh sends to URL as soon as it is shown
//                     In these three, "{port}" in a URL stands for the backend's own port.
//   BREVIX_DEMO_KEYS=1             GET / and GET /second serve the keys page, for trying the
//                                  window's keys: on its first load it adds /second to the
//                                  history (pushState), and it requests /report?QUERY (204)
//                                  whenever something a key can change changes:
//       event=show&path=P           shown (pageshow) or moved in its history (popstate) at P
//       event=size&width=W&height=H the viewport's size in CSS pixels, polled every 100 ms
//       event=selection&id=I&text=T the selection, as find moves it: the paragraph's id
//       event=key&key=K             a key pressed in the page (KeyboardEvent.key)
//       event=swallowed&key=r       Ctrl+R, which the page keeps (preventDefault)
//                                  Its paragraphs "needle", "Needle", "needle" (ids a, b, c) are
//                                  for find; the top quarter of the page is a link to /download
//                                  (the file "keys-note.txt"), the bottom quarter a link with
//                                  target="_blank" to https://example.invalid/.
//   BREVIX_DEMO_PERMISSIONS=1      GET / serves the permissions page, for trying what a page
//                                  asks its user for. A key pressed in it asks for one thing
//                                  and the page requests /report?QUERY (204) with the outcome:
//       n  Notification.requestPermission()  event=asked&kind=notifications&result=R&ms=T
//       c  navigator.clipboard.readText()    ...&kind=clipboard-read&result=R (granted, or
//                                            the error's name)
//       m, v, b  getUserMedia for the microphone, the camera, both: kind=microphone,
//                camera, microphone-and-camera, R granted or the error's name
//       g  geolocation.getCurrentPosition()  kind=geolocation, R granted, or denied,
//                                            unavailable, timeout by the error's code
//       d  mediaDevices.enumerateDevices()   kind=device-info, R the number of devices and
//                                            whether any has a label ("2-labelled")
//       s  new Notification("Brevix demo")   event=notification-shown, and
//                                            event=notification-clicked on its click
//       f  loads /?framed: the page with a frame of another origin (GET /frame from
//          localhost in place of 127.0.0.1, same port), which asks for n, g and m as soon
//          as it loads; the same reports, with &frame=1, sent through the page
//                                  T is the milliseconds from the request to its outcome. At
//                                  load it reports event=load&notifications=P
//                                  (Notification.permission) and, polled every 100 ms,
//                                  event=size&height=H (the viewport's height) on a change.
//   BREVIX_DEMO_TEXT=1             GET / serves the text page, whose texts declare no encoding
//                                  (no charset in any Content-Type, no <meta charset>): its
//                                  own Traditional Chinese paragraph and, in a frame, the
//                                  JSON of GET /notes.json (application/json). Once both have
//                                  loaded it requests
//       /report?event=text&charset=C&page=P&json=J&languages=L
//                                  (204): the page's document.characterSet, the two texts as
//                                  read, and navigator.languages joined by ",", each
//                                  percent-encoded. The request's Accept-Language is in the
//                                  record.
//   BREVIX_DEMO_INPUT=1            GET / serves the input page, for trying typing through an
//                                  input method: bands across the window, top to bottom, the
//                                  paragraphs "中" and "中文" (ids near, found: for find), a
//                                  text area (30% to 45% of the height, id textarea), a text
//                                  field (55% to 65%, id input) and an editable block (75% to
//                                  90%, id editable). It requests /report?QUERY&n=N (204),
//                                  the values form-encoded, N counting the reports from 1 in
//                                  the order the page made them (requests may overtake):
//       event=size&height=H                the viewport's height in CSS pixels, at load
//                                  and on every change (the find bar takes room)
//       event=focus&id=I                   a field got the keyboard
//       event=field&id=I&text=T&composing=C what field I holds after each change (input,
//                                  compositionend), C 1 while a composition is under way
//       event=selection&id=I&text=T        the selection, as find moves it
//   BREVIX_DEMO_POPOUT=STEPS       GET / serves the opener page: one element over the window
//                                  whose clicks take the space-separated STEPS in turn, each
//                                  KIND or KIND;FEATURES (FEATURES as window.open takes them):
//       blank         window.open('', '', FEATURES), then the opener writes the window's
//                     document (title "Written", the demo's background) and requests
//                     /report?event=written&opener=B, B whether the new window's opener is it
//       page:PATH     window.open(PATH, '_blank', FEATURES), PATH on the backend
//                                  GET /popout?MODE serves the pop-out page (title "Pop-out
//                                  page", the demo's background), which requests at its load
//                                  /report?event=popout&mode=MODE&opener=P, P the path of its
//                                  opener's page ("none" without one). What it does, by MODE:
//       unsaved       a text area over the window, unsaved work once something is typed in
//                     it, as BREVIX_DEMO_CLICK=unsaved
//       close         a click calls window.close()
//       nest          a click opens /popout?nested from the pop-out
//       nested        nothing more
//       hang          its beforeunload handler never returns (an endless loop)
//       elsewhere     the first click opens http://localhost:PORT/opened (another origin of
//                     the backend's port), the second sets location to
//                     http://localhost:PORT/assigned
//
//   BREVIX_DEMO_BRIDGE=1           GET / serves the bridge page, which looks for every way
//                                  a page could call the program that shows it, and requests
//       /report?event=bridge&webkit=W&handlers=H&chrome=C&added=A
//                                  (204) once it has loaded: W the type of window.webkit (the
//                                  engine's namespace of script message handlers, which exists
//                                  only while a handler is registered), H the type of its
//                                  messageHandlers ("none" without a namespace), C the type of
//                                  window.chrome, and A the names, joined by ",", of the
//                                  window's own properties that a fresh document of the same
//                                  origin (GET /fresh, an empty page, in a frame) does not
//                                  have (frames' indices aside): objects put there for the
//                                  page.
//
// Record format: UTF-8-agnostic text, one entry per line, each line written whole with one
// write and never buffered:
//     <pid> TAB <key> TAB <value> LF
// (Windows writes the same bytes: LF alone, UTF-8 wherever the system gives UTF-16.)
// <pid> is the writing process's identifier in decimal, so the runs of several processes
// appending to one file can be told apart. <value> escapes every byte that is not printable
// ASCII: backslash as \\, TAB as \t, LF as \n, CR as \r, every other byte below 0x20 or from
// 0x7F up as \xHH (two lower-case hex digits). A space is written as is. Keys, in the order
// they are written:
//     start       the parent's pid; always the first line of a run
//     started     the moment the run began, in the clock of health-ok (below), so that a
//                 test can time the shell from the backend's own start rather than from
//                 the moment it happened to read the record
//     arg         one line per element of argv, argv[0] first, in order
//     cwd         the working directory (empty if it cannot be read)
//     env         one line per environment entry, "NAME=value", in the order of environ
//     fd          Linux only: one line per descriptor open at start, ascending: the
//                 number, one space, and the readlink target of /proc/self/fd/<number>. The
//                 directory descriptor used for the listing and the record file itself are
//                 not included (the record file is opened after the listing). Windows has no
//                 documented way to list a process's own handles, so it writes none.
//     descendant  the pid of each spawned descendant, child first, then grandchild, ...
//     exit        the status, when the program ends by itself (a wrong command line or
//                 environment variable, BREVIX_DEMO_EXIT, failure to listen)
//     listening   the port, once the socket listens
//     request     the raw bytes received on a connection, up to the end of the header
//                 block (an empty line) or the connection's end, at most 64 KiB
//     health-ok   after each 200 answer to /health (the default mode): the moment it
//                 began to be sent, in nanoseconds of CLOCK_MONOTONIC on Linux and of the
//                 performance counter (QueryPerformanceCounter) on Windows, clocks which every
//                 process of the machine shares, so that the benchmark can time the shell from
//                 the backend's answer
//
// On Windows, "start" is the parent's identifier as the process table gives it, the "arg"
// lines are the command line as the system splits it, and "env" lists the environment block
// as it is, the entries that begin with "=" (the system's per-drive folders) included.
//
// Descendants on Windows. Windows has no fork: the program starts itself again, by its own
// path, with a role as its first argument, which no PORT can be, and the started copy lives
// that role and nothing else (it reads no variable, writes no record and never listens):
//     --descendant N HANDLE SECONDS
//                             one link of BREVIX_DEMO_SPAWN's chain: writes its identifier
//                             to the pipe HANDLE (inherited, its only inherited handle),
//                             starts the next link while N > 0, and sleeps SECONDS
//     --escapee               a sleeper of BREVIX_DEMO_ESCAPE
//     --escape-daemon         starts a detached --escapee and exits at once
//     --escape-chain N        starts --escape-chain N-1 and exits; at 0 it sleeps
//     --storm-leader N        starts N-1 --escapee members and sleeps
// Their standard handles are empty; they share the backend's console (hidden when the shell
// started the backend with CREATE_NO_WINDOW), except the daemon's sleeper, which is
// DETACHED_PROCESS in a process group of its own.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "escapees.hpp"
#include "platform.hpp"

namespace demo {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view program_name = "velmar-backend";
constexpr int usage_status = 2;
constexpr int listen_failure_status = 1;
constexpr auto descendant_lifetime = 10min;
constexpr auto keep_open_time = 60s;
constexpr auto drip_interval = 1s;
constexpr auto request_read_timeout = 10s;
// The longest single wait while holding a connection, so that a wait of a year is no number
// the system's timeout arguments cannot hold.
constexpr auto longest_single_wait = 60s;
constexpr std::size_t request_limit = 64 * 1024;
constexpr int listen_backlog = 128;
constexpr int max_descendants = 256;

// ---------------------------------------------------------------------------------------
// Small utilities

std::string escape_value(std::string_view bytes) {
    static constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        switch (character) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                if (byte < 0x20 || byte >= 0x7F) {
                    escaped += "\\x";
                    escaped += hex_digits[byte >> 4U];
                    escaped += hex_digits[byte & 0x0FU];
                } else {
                    escaped += character;
                }
        }
    }
    return escaped;
}

template <class Number>
std::optional<Number> parse_decimal(std::string_view text, Number lowest, Number highest) {
    // Plain digits only: no sign, no blanks, and no leading zero except for "0" itself.
    if (text.empty() || (text.size() > 1 && text.front() == '0') ||
        !std::all_of(text.begin(), text.end(),
                     [](char digit) { return digit >= '0' && digit <= '9'; })) {
        return std::nullopt;
    }
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < lowest ||
        value > highest) {
        return std::nullopt;
    }
    return value;
}

// ---------------------------------------------------------------------------------------
// The record

class Record {
public:
    std::expected<void, std::string> open(const std::string& path) {
        auto file = platform::AppendFile::open(path);
        if (!file) {
            return std::unexpected(file.error());
        }
        file_ = std::move(*file);
        return {};
    }

    void write(std::string_view key, std::string_view value) {
        if (!file_.is_open()) {
            return;
        }
        std::string line = std::to_string(platform::process_id());
        line += '\t';
        line += key;
        line += '\t';
        line += escape_value(value);
        line += '\n';
        const std::lock_guard lock(mutex_);
        (void)file_.append(line);
    }

private:
    std::mutex mutex_;
    platform::AppendFile file_;
};

Record record;

struct StartFacts {
    std::int64_t started_ns = 0;
    std::vector<std::string> arguments;
    std::string working_directory;
    std::vector<std::string> environment;
    std::vector<std::string> descriptors;
};

StartFacts gather_start_facts(std::vector<std::string> arguments) {
    return StartFacts{
        .started_ns = platform::monotonic_ns(),
        .arguments = std::move(arguments),
        .working_directory = platform::working_directory(),
        .environment = platform::environment(),
        .descriptors = platform::open_descriptors(),
    };
}

void write_start_record(const StartFacts& facts) {
    record.write("start", std::to_string(platform::parent_process_id()));
    record.write("started", std::to_string(facts.started_ns));
    for (const auto& argument : facts.arguments) {
        record.write("arg", argument);
    }
    record.write("cwd", facts.working_directory);
    for (const auto& entry : facts.environment) {
        record.write("env", entry);
    }
    for (const auto& descriptor : facts.descriptors) {
        record.write("fd", descriptor);
    }
}

[[noreturn]] void exit_with(int status, std::string_view message = {}) {
    if (!message.empty()) {
        std::string line(program_name);
        line += ": ";
        line += message;
        line += '\n';
        platform::write_standard_error(line);
    }
    record.write("exit", std::to_string(status));
    platform::exit_now(status);
}

// ---------------------------------------------------------------------------------------
// Options from the environment

enum class HealthMode { ok, never, status, no_reason, keep_open, invalid_utf8, stream, drip };

struct Options {
    std::uint16_t port = 0;
    std::chrono::milliseconds listen_delay{0};
    std::chrono::milliseconds page_delay{0};
    HealthMode health = HealthMode::ok;
    int health_status = 200;
    std::optional<int> exit_status;
    int descendants = 0;
    std::optional<EscapeMode> escape;
    platform::ListenAddress listen_address = platform::ListenAddress::loopback;
    // BREVIX_DEMO_CLICK, split at its first ":".
    std::string click_action;
    std::string click_argument;
    bool keys_page = false;
    bool permissions_page = false;
    bool text_page = false;
    bool bridge_page = false;
    bool input_page = false;
    std::string popout_steps;  // BREVIX_DEMO_POPOUT
};

std::optional<HealthMode> parse_health_mode(std::string_view text, int& status) {
    static constexpr std::pair<std::string_view, HealthMode> simple_modes[] = {
        {"ok", HealthMode::ok},
        {"never", HealthMode::never},
        {"no-reason", HealthMode::no_reason},
        {"keep-open", HealthMode::keep_open},
        {"invalid-utf8", HealthMode::invalid_utf8},
        {"stream", HealthMode::stream},
        {"drip", HealthMode::drip},
    };
    for (const auto& [name, mode] : simple_modes) {
        if (text == name) {
            return mode;
        }
    }
    constexpr std::string_view status_prefix = "status:";
    if (text.starts_with(status_prefix)) {
        const auto code = parse_decimal<int>(text.substr(status_prefix.size()), 100, 599);
        if (code) {
            status = *code;
            return HealthMode::status;
        }
    }
    return std::nullopt;
}

template <class Number>
Number number_from_environment(const char* name, Number highest) {
    const auto text = platform::environment_value(name);
    if (!text) {
        return Number{};
    }
    const auto value = parse_decimal<Number>(*text, Number{}, highest);
    if (!value) {
        exit_with(usage_status, std::string(name) + ": expected a number from 0 to " +
                                    std::to_string(highest) + ", got \"" + *text + "\"");
    }
    return *value;
}

std::optional<int> count_after(std::string_view mode, std::string_view prefix) {
    if (!mode.starts_with(prefix)) {
        return std::nullopt;
    }
    return parse_decimal<int>(mode.substr(prefix.size()), 1, largest_escape_count);
}

std::optional<EscapeMode> parse_escape_mode(std::string_view text) {
    if (text == "daemon") {
        return EscapeMode{EscapeMode::Kind::daemon, 0};
    }
    static constexpr std::pair<std::string_view, EscapeMode::Kind> counted_modes[] = {
        {"chain:", EscapeMode::Kind::chain},
        {"storm:", EscapeMode::Kind::storm},
        {"sigcont-storm:", EscapeMode::Kind::sigcont_storm},
    };
    for (const auto& [prefix, kind] : counted_modes) {
        if (const auto count = count_after(text, prefix)) {
            return EscapeMode{kind, *count};
        }
    }
    return std::nullopt;
}

Options read_options(const std::vector<std::string>& arguments) {
    Options options;
    const auto port =
        arguments.size() == 2 ? parse_decimal<std::uint16_t>(arguments[1], 1, 65535) : std::nullopt;
    if (!port) {
        exit_with(usage_status, "usage: velmar-backend PORT (1 to 65535)");
    }
    options.port = *port;

    options.listen_delay = std::chrono::milliseconds(
        number_from_environment<int>("BREVIX_DEMO_LISTEN_DELAY_MS", 24 * 60 * 60 * 1000));
    options.page_delay = std::chrono::milliseconds(
        number_from_environment<int>("BREVIX_DEMO_PAGE_DELAY_MS", 24 * 60 * 60 * 1000));
    if (const auto health = platform::environment_value("BREVIX_DEMO_HEALTH")) {
        const auto mode = parse_health_mode(*health, options.health_status);
        if (!mode) {
            exit_with(usage_status, "BREVIX_DEMO_HEALTH: unknown mode \"" + *health + "\"");
        }
        options.health = *mode;
    }
    if (platform::environment_value("BREVIX_DEMO_EXIT")) {
        options.exit_status = number_from_environment<int>("BREVIX_DEMO_EXIT", 255);
    }
    options.descendants = number_from_environment<int>("BREVIX_DEMO_SPAWN", max_descendants);
    if (const auto escape = platform::environment_value("BREVIX_DEMO_ESCAPE")) {
        options.escape = parse_escape_mode(*escape);
        if (!options.escape) {
            exit_with(usage_status, "BREVIX_DEMO_ESCAPE: unknown mode \"" + *escape + "\"");
        }
    }
    if (const auto listen_on = platform::environment_value("BREVIX_DEMO_LISTEN_ON")) {
        if (*listen_on != "dual-stack") {
            exit_with(usage_status,
                      "BREVIX_DEMO_LISTEN_ON: unknown address \"" + *listen_on + "\"");
        }
        options.listen_address = platform::ListenAddress::dual_stack_any;
    }
    if (const auto click = platform::environment_value("BREVIX_DEMO_CLICK")) {
        const std::string_view text(*click);
        const auto colon = text.find(':');
        options.click_action = std::string(text.substr(0, colon));
        options.click_argument =
            colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
        static constexpr std::string_view actions[] = {
            "link",   "open",   "download", "broken-download", "auto-download", "file",
            "alert",  "unsaved", "hang",    "follow",          "assign",        "refresh"};
        const bool needs_argument = options.click_action != "file" &&
                                    options.click_action != "unsaved" &&
                                    options.click_action != "hang";
        if (std::ranges::find(actions, options.click_action) == std::end(actions) ||
            needs_argument == options.click_argument.empty()) {
            exit_with(usage_status, "BREVIX_DEMO_CLICK: unknown action \"" + *click + "\"");
        }
    }
    if (const auto keys = platform::environment_value("BREVIX_DEMO_KEYS")) {
        if (*keys != "1") {
            exit_with(usage_status, "BREVIX_DEMO_KEYS: not 1: \"" + *keys + "\"");
        }
        options.keys_page = true;
        options.click_action = "download";
        options.click_argument = "keys-note.txt";
    }
    if (const auto permissions = platform::environment_value("BREVIX_DEMO_PERMISSIONS")) {
        if (*permissions != "1") {
            exit_with(usage_status, "BREVIX_DEMO_PERMISSIONS: not 1: \"" + *permissions + "\"");
        }
        options.permissions_page = true;
    }
    if (const auto text = platform::environment_value("BREVIX_DEMO_TEXT")) {
        if (*text != "1") {
            exit_with(usage_status, "BREVIX_DEMO_TEXT: not 1: \"" + *text + "\"");
        }
        options.text_page = true;
    }
    if (const auto bridge = platform::environment_value("BREVIX_DEMO_BRIDGE")) {
        if (*bridge != "1") {
            exit_with(usage_status, "BREVIX_DEMO_BRIDGE: not 1: \"" + *bridge + "\"");
        }
        options.bridge_page = true;
    }
    if (const auto input = platform::environment_value("BREVIX_DEMO_INPUT")) {
        if (*input != "1") {
            exit_with(usage_status, "BREVIX_DEMO_INPUT: not 1: \"" + *input + "\"");
        }
        options.input_page = true;
    }
    if (const auto popout = platform::environment_value("BREVIX_DEMO_POPOUT")) {
        options.popout_steps = *popout;
    }
    return options;
}

// ---------------------------------------------------------------------------------------
// HTTP

constexpr std::string_view home_page = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Brevix</title>
<style>
  html, body { margin: 0; height: 100%; }
  body {
    background: #dcefe3;
    color: #1d4a31;
    font: 17px/1.5 system-ui, sans-serif;
    display: flex;
    align-items: center;
    justify-content: center;
  }
  main { text-align: center; }
  h1 { margin: 0 0 0.4em; font-size: 2.2em; font-weight: 600; }
  p { margin: 0; color: #3b6b50; }
</style>
</head>
<body>
<main>
  <h1>Brevix</h1>
  <p>Your notes are ready. The demo backend is up and serving.</p>
</main>
</body>
</html>
)";

std::string html_attribute(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The page of BREVIX_DEMO_CLICK: one element over the whole window, so that a click anywhere
// in it is the user's gesture that browsers require for new windows and file choosers.
std::string click_page(const Options& options) {
    std::string targets = options.click_argument;
    for (auto at = targets.find("{port}"); at != std::string::npos; at = targets.find("{port}")) {
        targets.replace(at, 6, std::to_string(options.port));
    }
    const std::string cover = "position:fixed;left:0;top:0;width:100%;height:100%;display:block";
    std::string element;
    if (options.click_action == "link") {
        element = "<a target=\"_blank\" style=\"" + cover + "\" href=\"" +
                  html_attribute(options.click_argument) + "\"></a>";
    } else if (options.click_action == "open") {
        // Each click opens the next address of the list.
        element = "<div style=\"" + cover + "\" data-urls=\"" +
                  html_attribute(options.click_argument) +
                  "\" onclick=\"this.n = (this.n || 0) + 1; "
                  "window.open(this.dataset.urls.split(' ')[this.n - 1])\"></div>";
    } else if (options.click_action == "download" || options.click_action == "broken-download") {
        element = "<a style=\"" + cover + "\" href=\"/download\"></a>";
    } else if (options.click_action == "auto-download") {
        element = "<a style=\"" + cover +
                  "\" href=\"/download\"></a><script>for (let i = 0; i < 3; ++i) {"
                  " setTimeout(() => { const link = document.createElement('a');"
                  " link.href = '/download'; link.download = ''; document.body.append(link);"
                  " link.click(); }, 300 * i); }</script>";
    } else if (options.click_action == "alert") {
        element = "<div style=\"" + cover + "\" data-text=\"" +
                  html_attribute(options.click_argument) +
                  "\" onclick=\"alert(this.dataset.text)\"></div>";
    } else if (options.click_action == "unsaved") {
        // Browsers ask before leaving only a page the user has worked in; typing is that.
        element = "<textarea id=\"notes\" style=\"" + cover +
                  ";box-sizing:border-box;border:0;background:transparent\"></textarea>"
                  "<script>addEventListener('beforeunload', event => {"
                  " if (document.getElementById('notes').value) {"
                  " event.preventDefault(); event.returnValue = ''; } });</script>";
    } else if (options.click_action == "follow") {
        // The link's address is set at each click, before the click follows it.
        element = "<a style=\"" + cover + "\" href=\"#\" data-urls=\"" + html_attribute(targets) +
                  "\" onclick=\"this.n = (this.n || 0) + 1; "
                  "this.href = this.dataset.urls.split(' ')[this.n - 1]\"></a>";
    } else if (options.click_action == "assign") {
        element = "<div style=\"" + cover + "\" data-urls=\"" + html_attribute(targets) +
                  "\" onclick=\"this.n = (this.n || 0) + 1; "
                  "location.assign(this.dataset.urls.split(' ')[this.n - 1])\"></div>";
    } else if (options.click_action == "refresh") {
        element = "<meta http-equiv=\"refresh\" content=\"0;url=" + html_attribute(targets) +
                  "\"><div style=\"" + cover + "\"></div>";
    } else if (options.click_action == "hang") {
        element = "<div style=\"" + cover +
                  "\"></div><script>addEventListener('beforeunload', () => { for (;;) {} });"
                  "</script>";
    } else {
        element =
            "<input id=\"file\" type=\"file\" style=\"position:fixed;left:0;top:0;opacity:0\" "
            "onchange=\"fetch('/chosen?name=' + encodeURIComponent(this.files[0].name))\">"
            "<label for=\"file\" style=\"" +
            cover + "\"></label>";
    }
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brevix</title></head>"
           "<body style=\"margin:0;background:#dcefe3\">" +
           element + "</body></html>\n";
}

// The opener page of BREVIX_DEMO_POPOUT: each click takes the next step.
std::string popout_opener_page(const Options& options) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brevix</title></head>"
           "<body style=\"margin:0;background:#dcefe3\"><div id=\"cover\" style=\"position:fixed;"
           "left:0;top:0;width:100%;height:100%\" data-steps=\"" +
           html_attribute(options.popout_steps) + R"("></div><script>
function report(query) { fetch('/report?' + query, { cache: 'no-store' }); }
const steps = document.getElementById('cover').dataset.steps.split(' ');
let taken = 0;
document.getElementById('cover').onclick = () => {
  const step = steps[taken++] || '';
  const [kind, features = ''] = step.split(';');
  if (kind === 'blank') {
    const opened = window.open('', '', features);
    opened.document.write('<!doctype html><title>Written</title>' +
        '<body style="margin:0;background:#dcefe3"></body>');
    opened.document.close();
    report('event=written&opener=' + (opened.opener === window));
  } else if (kind.startsWith('page:')) {
    window.open(kind.slice(5), '_blank', features);
  }
};
</script></body></html>
)";
}

constexpr std::string_view popout_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Pop-out page</title></head>
<body style="margin:0;background:#dcefe3">
<textarea id="notes" style="position:fixed;left:0;top:0;width:100%;height:100%;box-sizing:border-box;border:0;background:transparent"></textarea>
<script>
const mode = location.search.slice(1);
fetch('/report?event=popout&mode=' + mode + '&opener=' +
      (window.opener ? window.opener.location.pathname : 'none'), { cache: 'no-store' });
const notes = document.getElementById('notes');
addEventListener('beforeunload', event => {
  if (notes.value) { event.preventDefault(); event.returnValue = ''; }
});
if (mode === 'close') notes.onclick = () => window.close();
if (mode === 'nest') notes.onclick = () => window.open('/popout?nested');
if (mode === 'hang') addEventListener('beforeunload', () => { for (;;) {} });
let clicks = 0;
const elsewhere = 'http://localhost:' + location.port;
if (mode === 'elsewhere') notes.onclick = () => {
  if (++clicks === 1) window.open(elsewhere + '/opened');
  else location.assign(elsewhere + '/assigned');
};
</script></body></html>
)";

constexpr std::string_view keys_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Brevix</title>
<style>
body { margin: 0; background: #dcefe3; font: 20px sans-serif; }
a.band { position: fixed; left: 0; width: 100%; height: 25%; display: block; }
main { position: fixed; top: 40%; left: 2em; }
</style></head>
<body>
<a class="band" style="top:0" href="/download"></a>
<main><p id="a">needle</p><p id="b">Needle</p><p id="c">needle</p></main>
<a class="band" style="bottom:0" target="_blank" href="https://example.invalid/"></a>
<script>
const framed = location.pathname === '/frame';
// The frame's reports go through the page, to the page's own origin.
function report(query) {
  if (framed) { parent.postMessage(query + '&frame=1', '*'); return; }
  fetch('/report?' + query, { cache: 'no-store' });
}
function shown() { report('event=show&path=' + encodeURIComponent(location.pathname)); }
if (history.length === 1 && location.pathname === '/') history.pushState({}, '', '/second');
addEventListener('pageshow', shown);
addEventListener('popstate', shown);
let size = '';
setInterval(() => {
  const now = 'width=' + innerWidth + '&height=' + innerHeight;
  if (now !== size) { size = now; report('event=size&' + now); }
}, 100);
document.addEventListener('selectionchange', () => {
  const selection = getSelection();
  const node = selection.anchorNode;
  const holder = node && (node.nodeType === 1 ? node : node.parentElement);
  if (selection.toString()) {
    report('event=selection&id=' + (holder ? holder.id : '') + '&text=' +
           encodeURIComponent(selection.toString()));
  }
});
addEventListener('keydown', (event) => {
  if (event.ctrlKey && !event.shiftKey && event.key.toLowerCase() === 'r') {
    event.preventDefault();
    report('event=swallowed&key=r');
    return;
  }
  report('event=key&key=' + encodeURIComponent(event.key));
});
</script></body></html>
)";

// The page asks from a key handler, so that each request comes with the user's activation, as
// the engine wants of some.
constexpr std::string_view permissions_script = R"(
const framed = location.pathname === '/frame';
// The frame's reports go through the page, to the page's own origin.
function report(query) {
  if (framed) { parent.postMessage(query + '&frame=1', '*'); return; }
  fetch('/report?' + query, { cache: 'no-store' });
}
function ask(kind, request) {
  const start = performance.now();
  const done = (result) => report('event=asked&kind=' + kind + '&result=' + result + '&ms=' +
                                  Math.round(performance.now() - start));
  // Some requests throw rather than reject where the engine refuses them outright.
  new Promise((resolve) => resolve(request()))
    .then(done, (error) => done(error && error.name ? error.name : 'error'));
}
function media(constraints) {
  return () => navigator.mediaDevices.getUserMedia(constraints).then((stream) => {
    stream.getTracks().forEach((track) => track.stop());
    return 'granted';
  });
}
const requests = {
  n: ['notifications', () => Notification.requestPermission()],
  c: ['clipboard-read', () => navigator.clipboard.readText().then(() => 'granted')],
  m: ['microphone', media({ audio: true })],
  v: ['camera', media({ video: true })],
  b: ['microphone-and-camera', media({ audio: true, video: true })],
  g: ['geolocation', () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'),
        (error) => resolve(['', 'denied', 'unavailable', 'timeout'][error.code] || 'error'),
        { timeout: 120000 }))],
  d: ['device-info', () => navigator.mediaDevices.enumerateDevices().then((devices) =>
        devices.length + (devices.some((device) => device.label) ? '-labelled' : '-unlabelled'))],
};
function act(key) {
  if (requests[key]) { ask(...requests[key]); return; }
  if (key === 'f') { location.search = '?framed'; return; }
  if (key === 's') {
    const shown = new Notification('Brevix demo', { body: 'a reminder' });
    shown.onshow = () => report('event=notification-shown');
    shown.onclick = () => report('event=notification-clicked');
  }
}
if (framed) {
  ['n', 'g', 'm'].forEach(act);
} else {
addEventListener('message', (event) => { if (event.source !== window) report(String(event.data)); });
if (location.search === '?framed') {
  const frame = document.createElement('iframe');
  frame.src = 'http://localhost:' + location.port + '/frame';
  document.body.appendChild(frame);
}
report('event=load&notifications=' + (window.Notification ? Notification.permission : 'none'));
let height = 0;
setInterval(() => {
  if (innerHeight !== height) { height = innerHeight; report('event=size&height=' + height); }
}, 100);
addEventListener('keydown', (event) => act(event.key));
}
)";

std::string permissions_page() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brevix</title></head>"
           "<body style=\"margin:0;background:#dcefe3\"><script>" +
           std::string(permissions_script) + "</script></body></html>\n";
}
// UTF-8 throughout, which neither the headers nor the markup say.
constexpr std::string_view text_page = R"(<!doctype html>
<html><head><title>Brevix</title></head>
<body style="margin:0;background:#dcefe3">
<p id="note">知識庫：「讀書筆記」，共 3 則。</p>
<iframe id="json" src="/notes.json"></iframe>
<script>
addEventListener('load', () => {
  const json = document.getElementById('json').contentDocument.body.textContent;
  const fields = { event: 'text', charset: document.characterSet,
                   page: document.getElementById('note').textContent, json,
                   languages: navigator.languages.join(',') };
  fetch('/report?' + new URLSearchParams(fields), { cache: 'no-store' });
});
</script></body></html>
)";
constexpr std::string_view text_page_json = R"({"title":"讀書筆記","tags":["中文","筆記"]})";

// Everything a page could use to call the program showing it, as the page itself sees it.
constexpr std::string_view bridge_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Brevix</title></head>
<body style="margin:0;background:#dcefe3">
<iframe id="fresh" src="/fresh" style="display:none"></iframe>
<script>
addEventListener('load', () => {
  const fresh = new Set(Object.getOwnPropertyNames(
    document.getElementById('fresh').contentWindow));
  // The frame itself shows as the window's property "0".
  const added = Object.getOwnPropertyNames(window)
    .filter((name) => !fresh.has(name) && !/^[0-9]+$/.test(name));
  const webkit = window.webkit;
  const fields = { event: 'bridge', webkit: typeof webkit,
                   handlers: webkit ? typeof webkit.messageHandlers : 'none',
                   chrome: typeof window.chrome, added: added.join(',') };
  fetch('/report?' + new URLSearchParams(fields), { cache: 'no-store' });
});
</script></body></html>
)";
constexpr std::string_view fresh_page = "<!doctype html><html><head></head><body></body></html>\n";

constexpr std::string_view input_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Brevix</title>
<style>
body { margin: 0; background: #dcefe3; font: 20px sans-serif; }
.band { position: fixed; left: 0; width: 100%; box-sizing: border-box; margin: 0;
        font: inherit; }
#editable { background: white; }
</style></head>
<body>
<p class="band" id="near" style="top:2%">中</p>
<p class="band" id="found" style="top:12%">中文</p>
<textarea class="band" id="textarea" style="top:30%;height:15%"></textarea>
<input class="band" id="input" style="top:55%;height:10%">
<div class="band" id="editable" contenteditable="true" style="top:75%;height:15%"></div>
<script>
let reports = 0;
function report(fields) {
  fields.n = ++reports;
  fetch('/report?' + new URLSearchParams(fields), { cache: 'no-store' });
}
for (const field of document.querySelectorAll('#textarea, #input, #editable')) {
  const held = () => field.isContentEditable ? field.textContent : field.value;
  field.addEventListener('focus', () => report({ event: 'focus', id: field.id }));
  field.addEventListener('input', (event) => report(
    { event: 'field', id: field.id, text: held(), composing: event.isComposing ? 1 : 0 }));
  field.addEventListener('compositionend', () => report(
    { event: 'field', id: field.id, text: held(), composing: 0 }));
}
document.addEventListener('selectionchange', () => {
  const selection = getSelection();
  const node = selection.anchorNode;
  const holder = node && (node.nodeType === 1 ? node : node.parentElement);
  if (selection.toString()) {
    report({ event: 'selection', id: holder ? holder.id : '', text: selection.toString() });
  }
});
const size = () => report({ event: 'size', height: innerHeight });
addEventListener('resize', size);
size();
</script></body></html>
)";

// RFC 8187 encoding for filename*=: every byte outside the unreserved set as %HH.
std::string percent_encoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0xf];
        }
    }
    return encoded;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Unknown Status";
    }
}

std::string response(std::string_view status_line, std::string_view content_type,
                     std::string_view body, std::string_view extra_headers = {}) {
    std::string text(status_line);
    text += "\r\nContent-Type: ";
    text += content_type;
    text += "\r\nContent-Length: ";
    text += std::to_string(body.size());
    text += "\r\nConnection: close\r\n";
    text += extra_headers;
    text += "\r\n";
    text += body;
    return text;
}

constexpr std::string_view visits_cookie = "brevix_demo_visits";
// A count above this is not taken, so that one more never overflows.
constexpr int most_visits_counted = 1'000'000'000;

bool equal_ignoring_case(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The visit count that the client's cookie reports; nothing when it sent none that counts.
std::optional<int> visits_reported(std::string_view request_head) {
    // Header lines end in CRLF or, from lenient clients, LF alone; the request line is skipped.
    std::size_t start = request_head.find('\n');
    while (start != std::string_view::npos && start + 1 < request_head.size()) {
        const std::size_t end = request_head.find('\n', start + 1);
        std::string_view line = request_head.substr(start + 1, end - start - 1);
        start = end;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !equal_ignoring_case(line.substr(0, colon), "Cookie")) {
            continue;
        }
        std::string_view pairs = line.substr(colon + 1);
        while (!pairs.empty()) {
            const auto separator = pairs.find(';');
            const std::string_view pair = trimmed(pairs.substr(0, separator));
            pairs = separator == std::string_view::npos ? std::string_view()
                                                        : pairs.substr(separator + 1);
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == visits_cookie) {
                return parse_decimal<int>(pair.substr(equals + 1), 1, most_visits_counted);
            }
        }
    }
    return std::nullopt;
}

std::string visits_cookie_header(std::string_view request_head) {
    const int visits = visits_reported(request_head).value_or(0) + 1;
    return "Set-Cookie: " + std::string(visits_cookie) + "=" + std::to_string(visits) +
           "; Max-Age=31536000; Path=/; SameSite=Lax\r\n";
}

std::string status_line(int status) {
    return "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string plain_response(int status, std::string_view body) {
    return response(status_line(status), "text/plain; charset=utf-8", body);
}

bool has_header_end(std::string_view bytes) {
    return bytes.find("\r\n\r\n") != std::string_view::npos ||
           bytes.find("\n\n") != std::string_view::npos;
}

std::string read_request_head(platform::Connection& connection) {
    std::string bytes;
    std::array<char, 4096> chunk{};
    while (bytes.size() < request_limit && !has_header_end(bytes)) {
        const std::size_t room = std::min(chunk.size(), request_limit - bytes.size());
        // A client that never finishes its request must not hold this thread for ever.
        const auto received =
            connection.receive(std::span(chunk.data(), room), request_read_timeout);
        if (received.what != platform::Received::data) {
            break;
        }
        bytes.append(chunk.data(), received.count);
    }
    return bytes;
}

// Blocks until the client closes the connection (or resets it), or `limit` has passed.
void hold_until_client_closes(platform::Connection& connection, std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, 4096> discarded{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return;
        }
        const auto received = connection.receive(
            discarded, std::min<std::chrono::milliseconds>(left, longest_single_wait));
        if (received.what == platform::Received::closed ||
            received.what == platform::Received::failed) {
            return;
        }
    }
}

void answer_health(platform::Connection& connection, const Options& options) {
    switch (options.health) {
        case HealthMode::ok: {
            const std::int64_t sending_ns = platform::monotonic_ns();
            if (connection.send_all(plain_response(200, "ok"))) {
                record.write("health-ok", std::to_string(sending_ns));
            }
            return;
        }
        case HealthMode::never:
            hold_until_client_closes(connection, std::chrono::hours(24 * 365));
            return;
        case HealthMode::status:
            (void)connection.send_all(plain_response(
                options.health_status, std::string(reason_phrase(options.health_status)) + "\n"));
            return;
        case HealthMode::no_reason:
            (void)connection.send_all(response("HTTP/1.0 200", "text/plain; charset=utf-8", "ok"));
            return;
        case HealthMode::keep_open:
            if (connection.send_all(plain_response(200, "ok"))) {
                hold_until_client_closes(connection, keep_open_time);
            }
            return;
        case HealthMode::invalid_utf8:
            (void)connection.send_all(plain_response(200, "\xFF"));
            return;
        case HealthMode::stream: {
            const std::string head =
                "HTTP/1.0 202 Accepted\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
            if (!connection.send_all(head)) {
                return;
            }
            const std::string filler(16 * 1024, '.');
            while (connection.send_all(filler)) {
            }
            return;
        }
        case HealthMode::drip:
            while (connection.send_all(".")) {
                platform::sleep_for(drip_interval);
            }
            return;
    }
}

void serve_connection(platform::Connection connection, const Options& options) {
    const std::string request = read_request_head(connection);
    record.write("request", request);
    if (request.empty()) {
        return;
    }

    const std::string_view head(request);
    const std::string_view request_line = head.substr(0, head.find_first_of("\r\n"));
    const auto method_end = request_line.find(' ');
    const auto target_end = request_line.find(
        ' ', method_end == std::string_view::npos ? std::string_view::npos : method_end + 1);
    if (method_end == std::string_view::npos || target_end == std::string_view::npos) {
        (void)connection.send_all(plain_response(400, "bad request\n"));
        return;
    }
    const std::string_view method = request_line.substr(0, method_end);
    std::string_view path = request_line.substr(method_end + 1, target_end - method_end - 1);
    path = path.substr(0, path.find('?'));
    if (path == "/" && options.page_delay.count() > 0) {
        platform::sleep_for(options.page_delay);
    }

    if (method != "GET") {
        (void)connection.send_all(response(status_line(405), "text/plain; charset=utf-8",
                                           "method not allowed\n", "Allow: GET\r\n"));
    } else if (!options.popout_steps.empty() && path == "/") {
        (void)connection.send_all(
            response(status_line(200), "text/html; charset=utf-8", popout_opener_page(options)));
    } else if (!options.popout_steps.empty() && path == "/popout") {
        (void)connection.send_all(response(status_line(200), "text/html; charset=utf-8", popout_page));
    } else if (!options.popout_steps.empty() && path == "/report") {
        (void)connection.send_all("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (options.keys_page && (path == "/" || path == "/second")) {
        (void)connection.send_all(response(status_line(200), "text/html; charset=utf-8", keys_page));
    } else if (options.keys_page && path == "/report") {
        (void)connection.send_all("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (options.permissions_page && (path == "/" || path == "/frame")) {
        (void)connection.send_all(
            response(status_line(200), "text/html; charset=utf-8", permissions_page()));
    } else if (options.text_page && path == "/") {
        (void)connection.send_all(response(status_line(200), "text/html", text_page));
    } else if (options.text_page && path == "/notes.json") {
        (void)connection.send_all(response(status_line(200), "application/json", text_page_json));
    } else if (options.bridge_page && path == "/") {
        (void)connection.send_all(
            response(status_line(200), "text/html; charset=utf-8", bridge_page));
    } else if (options.bridge_page && path == "/fresh") {
        (void)connection.send_all(
            response(status_line(200), "text/html; charset=utf-8", fresh_page));
    } else if (options.input_page && path == "/") {
        (void)connection.send_all(response(status_line(200), "text/html; charset=utf-8", input_page));
    } else if ((options.permissions_page || options.text_page || options.input_page ||
                options.bridge_page) &&
               path == "/report") {
        (void)connection.send_all("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (path == "/" && !options.click_action.empty()) {
        (void)connection.send_all(
            response(status_line(200), "text/html; charset=utf-8", click_page(options)));
    } else if (path == "/") {
        (void)connection.send_all(response(status_line(200), "text/html; charset=utf-8", home_page,
                                           visits_cookie_header(request)));
    } else if (path == "/download" && (options.click_action == "download" ||
                                        options.click_action == "auto-download")) {
        (void)connection.send_all(response(status_line(200), "application/octet-stream",
                                           "brevix demo download\n",
                                           "Content-Disposition: attachment; filename*=UTF-8''" +
                                               percent_encoded(options.click_argument) + "\r\n"));
    } else if (path == "/download" && options.click_action == "broken-download") {
        (void)connection.send_all(
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            "100000\r\nConnection: close\r\nContent-Disposition: attachment; "
            "filename*=UTF-8''" +
            percent_encoded(options.click_argument) + "\r\n\r\nbrevix demo download\n");
    } else if (path == "/away") {
        const auto to = request_line.find("?to=");
        const std::string_view location =
            to == std::string_view::npos || to > target_end
                ? std::string_view("/")
                : request_line.substr(to + 4, target_end - to - 4);
        (void)connection.send_all(response(status_line(302), "text/plain; charset=utf-8",
                                           "moved\n",
                                           "Location: " + std::string(location) + "\r\n"));
    } else if (path == "/chosen") {
        (void)connection.send_all("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (path == "/health") {
        answer_health(connection, options);
    } else {
        (void)connection.send_all(plain_response(404, "not found\n"));
    }
}

[[noreturn]] void serve_forever(platform::Listener& listener, const Options& options) {
    for (;;) {
        auto connection = listener.accept();
        if (!connection) {
            continue;
        }
        try {
            std::thread(serve_connection, std::move(*connection), std::cref(options)).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is dropped (closed by its owner).
        }
    }
}

}  // namespace

[[noreturn]] void run_backend(std::vector<std::string> arguments) {
    platform::live_as_descendant_if_asked(arguments);
    // Gathered before the record file is opened, so that its descriptor is not listed.
    const StartFacts facts = gather_start_facts(arguments);
    if (const auto record_path = platform::environment_value("BREVIX_DEMO_RECORD")) {
        if (const auto opened = record.open(*record_path); !opened) {
            exit_with(usage_status, "cannot open the record file: " + opened.error());
        }
    }
    write_start_record(facts);

    static const Options options = read_options(facts.arguments);
    if (options.exit_status) {
        exit_with(*options.exit_status);
    }
    if (platform::environment_value("BREVIX_DEMO_FORK_AND_EXIT")) {
        switch (platform::fork_and_continue_in_child()) {
            case platform::ForkRole::parent:
                exit_with(0);
            case platform::ForkRole::unavailable:
                exit_with(usage_status, "BREVIX_DEMO_FORK_AND_EXIT is not available here");
            case platform::ForkRole::child:
                break;
        }
    }
    const auto descendants =
        platform::spawn_descendant_chain(options.descendants, descendant_lifetime);
    if (!descendants) {
        exit_with(listen_failure_status, descendants.error());
    }
    for (const std::uint32_t descendant : *descendants) {
        record.write("descendant", std::to_string(descendant));
    }
    if (options.escape && !start_escapees(*options.escape)) {
        exit_with(usage_status, "BREVIX_DEMO_ESCAPE: \"" +
                                    platform::environment_value("BREVIX_DEMO_ESCAPE").value_or("") +
                                    "\" is not available on this system");
    }
    if (options.listen_delay > 0ms) {
        platform::sleep_for(options.listen_delay);
    }
    if (platform::environment_value("BREVIX_DEMO_NO_LISTEN")) {
        for (;;) {
            platform::sleep_for(24h);
        }
    }

    auto listener =
        platform::listen_on_loopback(options.port, listen_backlog, options.listen_address);
    if (!listener) {
        exit_with(
            listen_failure_status,
            "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + listener.error());
    }
    record.write("listening", std::to_string(options.port));
    serve_forever(*listener, options);
}

}  // namespace demo

int main(int argc, char** argv) {
    demo::run_backend(demo::platform::program_arguments(argc, argv));
}
