// velmar-backend (demo): a small stand-in for the backend service, to try the shell with and
// to test it against. It depends on nothing but the C++ library and POSIX.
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
//   GET /download a file to download (only with BREVIX_DEMO_CLICK=download:NAME): type
//                 application/octet-stream, Content-Disposition attachment with NAME as
//                 its file name, body "brevix demo download" and a line feed
//   GET /chosen   204 No Content; the file page reports the chosen file's name here, in
//                 the query, so that it shows in the record
//   other paths   404 Not Found; other methods 405; an unreadable request line 400
// A query ("?...") is ignored for routing.
//
// Environment variables, all optional:
//   BREVIX_DEMO_LISTEN_DELAY_MS=N  wait N milliseconds before listening (answers late).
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
//   BREVIX_DEMO_SPAWN=N            at start, fork a chain of N (0 to 256) descendants: a
//                                  child, its child, and so on. Each sleeps 10 minutes
//                                  unless killed; its command name (comm) is
//                                  "velmar-sleeper", its command line the backend's.
//   BREVIX_DEMO_ESCAPE=MODE        at start, fork descendants that leave the process tree:
//                                  daemon, chain:N, storm:N, sigcont-storm:N (escapees.hpp).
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
//       file          a file input; the name of the file chosen is requested as
//                     /chosen?name=... (percent-encoded)
//
// Record format: UTF-8-agnostic text, one entry per line, each line written whole with one
// write and never buffered:
//     <pid> TAB <key> TAB <value> LF
// <pid> is the writing process's identifier in decimal, so the runs of several processes
// appending to one file can be told apart. <value> escapes every byte that is not printable
// ASCII: backslash as \\, TAB as \t, LF as \n, CR as \r, every other byte below 0x20 or from
// 0x7F up as \xHH (two lower-case hex digits). A space is written as is. Keys, in the order
// they are written:
//     start       the parent's pid; always the first line of a run
//     arg         one line per element of argv, argv[0] first, in order
//     cwd         the working directory (empty if it cannot be read)
//     env         one line per environment entry, "NAME=value", in the order of environ
//     fd          one line per descriptor open at start, ascending: the number, one space,
//                 and the readlink target of /proc/self/fd/<number>. The directory
//                 descriptor used for the listing and the record file itself are not
//                 included (the record file is opened after the listing).
//     descendant  the pid of each spawned descendant, child first, then grandchild, ...
//     exit        the status, when the program ends by itself (a wrong command line or
//                 environment variable, BREVIX_DEMO_EXIT, failure to listen)
//     listening   the port, once the socket listens
//     request     the raw bytes received on a connection, up to the end of the header
//                 block (an empty line) or the connection's end, at most 64 KiB
//     health-ok   after each 200 answer to /health (the default mode): the moment it
//                 began to be sent, in nanoseconds of CLOCK_MONOTONIC, which every process of the
//                 machine shares, so that the benchmark can time the shell from the backend's
//                 answer

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "escapees.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view program_name = "velmar-backend";
constexpr int usage_status = 2;
constexpr int listen_failure_status = 1;
constexpr auto descendant_lifetime = 10min;
constexpr auto keep_open_time = 60s;
constexpr auto drip_interval = 1s;
constexpr auto request_read_timeout = 10s;
constexpr std::size_t request_limit = 64 * 1024;
constexpr int listen_backlog = 128;
constexpr int max_descendants = 256;

// ---------------------------------------------------------------------------------------
// Small utilities

// steady_clock is CLOCK_MONOTONIC on Linux.
std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// For sockets: MSG_NOSIGNAL, so that a client that went away is an error, not a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void sleep_through_signals(std::chrono::nanoseconds duration) {
    // sleep_for resumes after interruptions by itself.
    std::this_thread::sleep_for(duration);
}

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
    bool open(const char* path) {
        file_.reset(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        return file_.valid();
    }

    void write(std::string_view key, std::string_view value) {
        if (!file_.valid()) {
            return;
        }
        std::string line = std::to_string(::getpid());
        line += '\t';
        line += key;
        line += '\t';
        line += escape_value(value);
        line += '\n';
        // One write per line on an O_APPEND file keeps lines of concurrent writers whole.
        const std::lock_guard lock(mutex_);
        (void)write_all(file_.get(), line);
    }

private:
    std::mutex mutex_;
    Fd file_;
};

Record record;

struct StartFacts {
    std::vector<std::string> arguments;
    std::string working_directory;
    std::vector<std::string> environment;
    std::vector<std::pair<int, std::string>> descriptors;
};

std::vector<std::pair<int, std::string>> open_descriptors() {
    std::vector<std::pair<int, std::string>> descriptors;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return descriptors;
    }
    const int listing_fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const auto fd = parse_decimal<int>(entry->d_name, 0, 1 << 30);
        if (!fd || *fd == listing_fd) {
            continue;
        }
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        std::array<char, 4096> target{};
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        descriptors.emplace_back(
            *fd, std::string(target.data(), length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    ::closedir(listing);
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

StartFacts gather_start_facts(int argc, char** argv) {
    StartFacts facts;
    for (int index = 0; index < argc; ++index) {
        facts.arguments.emplace_back(argv[index]);
    }
    std::error_code error;
    facts.working_directory = std::filesystem::current_path(error).string();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        facts.environment.emplace_back(*entry);
    }
    facts.descriptors = open_descriptors();
    return facts;
}

void write_start_record(const StartFacts& facts) {
    record.write("start", std::to_string(::getppid()));
    for (const auto& argument : facts.arguments) {
        record.write("arg", argument);
    }
    record.write("cwd", facts.working_directory);
    for (const auto& entry : facts.environment) {
        record.write("env", entry);
    }
    for (const auto& [fd, target] : facts.descriptors) {
        record.write("fd", std::to_string(fd) + " " + target);
    }
}

[[noreturn]] void exit_with(int status, std::string_view message = {}) {
    if (!message.empty()) {
        std::string line(program_name);
        line += ": ";
        line += message;
        line += '\n';
        (void)write_all(STDERR_FILENO, line);
    }
    record.write("exit", std::to_string(status));
    std::_Exit(status);
}

// ---------------------------------------------------------------------------------------
// Options from the environment

enum class HealthMode { ok, never, status, no_reason, keep_open, invalid_utf8, stream, drip };

struct Options {
    std::uint16_t port = 0;
    std::chrono::milliseconds listen_delay{0};
    HealthMode health = HealthMode::ok;
    int health_status = 200;
    std::optional<int> exit_status;
    int descendants = 0;
    // BREVIX_DEMO_CLICK, split at its first ":".
    std::string click_action;
    std::string click_argument;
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
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return Number{};
    }
    const auto value = parse_decimal<Number>(text, Number{}, highest);
    if (!value) {
        exit_with(usage_status, std::string(name) + ": expected a number from 0 to " +
                                    std::to_string(highest) + ", got \"" + text + "\"");
    }
    return *value;
}

Options read_options(int argc, char** argv) {
    Options options;
    const auto port = argc == 2 ? parse_decimal<std::uint16_t>(argv[1], 1, 65535) : std::nullopt;
    if (!port) {
        exit_with(usage_status, "usage: velmar-backend PORT (1 to 65535)");
    }
    options.port = *port;

    options.listen_delay = std::chrono::milliseconds(
        number_from_environment<int>("BREVIX_DEMO_LISTEN_DELAY_MS", 24 * 60 * 60 * 1000));
    if (const char* health = std::getenv("BREVIX_DEMO_HEALTH")) {
        const auto mode = parse_health_mode(health, options.health_status);
        if (!mode) {
            exit_with(usage_status,
                      std::string("BREVIX_DEMO_HEALTH: unknown mode \"") + health + "\"");
        }
        options.health = *mode;
    }
    if (std::getenv("BREVIX_DEMO_EXIT") != nullptr) {
        options.exit_status = number_from_environment<int>("BREVIX_DEMO_EXIT", 255);
    }
    options.descendants = number_from_environment<int>("BREVIX_DEMO_SPAWN", max_descendants);
    if (const char* click = std::getenv("BREVIX_DEMO_CLICK")) {
        const std::string_view text(click);
        const auto colon = text.find(':');
        options.click_action = std::string(text.substr(0, colon));
        options.click_argument =
            colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1));
        const bool needs_argument = options.click_action != "file";
        if ((options.click_action != "link" && options.click_action != "open" &&
             options.click_action != "download" && options.click_action != "file") ||
            needs_argument == options.click_argument.empty()) {
            exit_with(usage_status,
                      std::string("BREVIX_DEMO_CLICK: unknown action \"") + click + "\"");
        }
    }
    return options;
}

// ---------------------------------------------------------------------------------------
// Descendants

[[noreturn]] void live_as_descendant(int report_fd, int still_to_spawn) {
    ::prctl(PR_SET_NAME, "velmar-sleeper");
    const pid_t self = ::getpid();
    (void)write_all(report_fd, std::string_view(reinterpret_cast<const char*>(&self), sizeof self));
    if (still_to_spawn > 0 && ::fork() == 0) {
        live_as_descendant(report_fd, still_to_spawn - 1);
    }
    ::close(report_fd);
    sleep_through_signals(descendant_lifetime);
    std::_Exit(0);
}

// Forks the chain and gives the pids, child first. Runs before any thread exists, so the
// forked processes may go on running ordinary code.
std::vector<pid_t> spawn_descendant_chain(int count) {
    std::vector<pid_t> pids;
    if (count <= 0) {
        return pids;
    }
    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        exit_with(listen_failure_status, "cannot create a pipe for the descendants");
    }
    Fd reader(report[0]);
    Fd writer(report[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        exit_with(listen_failure_status, "cannot fork a descendant");
    }
    if (child == 0) {
        reader.reset();
        live_as_descendant(writer.get(), count - 1);
    }
    // Every descendant writes its pid and closes its end; the end of the pipe comes once all
    // have done so.
    writer.reset();
    pid_t pid = 0;
    std::size_t filled = 0;
    for (;;) {
        const ssize_t count_read =
            ::read(reader.get(), reinterpret_cast<char*>(&pid) + filled, sizeof pid - filled);
        if (count_read < 0 && errno == EINTR) {
            continue;
        }
        if (count_read <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count_read);
        if (filled == sizeof pid) {
            pids.push_back(pid);
            filled = 0;
        }
    }
    return pids;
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
    } else if (options.click_action == "download") {
        element = "<a style=\"" + cover + "\" href=\"/download\"></a>";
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

std::string read_request_head(int connection) {
    std::string bytes;
    std::array<char, 4096> chunk{};
    while (bytes.size() < request_limit && !has_header_end(bytes)) {
        const std::size_t room = std::min(chunk.size(), request_limit - bytes.size());
        const ssize_t received = ::recv(connection, chunk.data(), room, 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(received));
    }
    return bytes;
}

// Blocks until the client closes the connection (or resets it), or `limit` has passed.
void hold_until_client_closes(int connection, std::chrono::nanoseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, 4096> discarded{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return;
        }
        pollfd waiting{.fd = connection, .events = POLLIN, .revents = 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0) {
            const ssize_t received = ::recv(connection, discarded.data(), discarded.size(), 0);
            if (received == 0 || (received < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
        }
    }
}

void answer_health(int connection, const Options& options) {
    switch (options.health) {
        case HealthMode::ok: {
            const std::int64_t sending_ns = monotonic_ns();
            if (send_all(connection, plain_response(200, "ok"))) {
                record.write("health-ok", std::to_string(sending_ns));
            }
            return;
        }
        case HealthMode::never:
            hold_until_client_closes(connection, std::chrono::hours(24 * 365));
            return;
        case HealthMode::status:
            (void)send_all(
                connection,
                plain_response(options.health_status,
                               std::string(reason_phrase(options.health_status)) + "\n"));
            return;
        case HealthMode::no_reason:
            (void)send_all(connection, response("HTTP/1.0 200", "text/plain; charset=utf-8", "ok"));
            return;
        case HealthMode::keep_open:
            if (send_all(connection, plain_response(200, "ok"))) {
                hold_until_client_closes(connection, keep_open_time);
            }
            return;
        case HealthMode::invalid_utf8:
            (void)send_all(connection, plain_response(200, "\xFF"));
            return;
        case HealthMode::stream: {
            const std::string head =
                "HTTP/1.0 202 Accepted\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
            if (!send_all(connection, head)) {
                return;
            }
            const std::string filler(16 * 1024, '.');
            while (send_all(connection, filler)) {
            }
            return;
        }
        case HealthMode::drip:
            while (send_all(connection, ".")) {
                sleep_through_signals(drip_interval);
            }
            return;
    }
}

void serve_connection(Fd connection, const Options& options) {
    // A client that never finishes its request must not hold this thread for ever.
    const timeval read_limit{.tv_sec = request_read_timeout.count(), .tv_usec = 0};
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);

    const std::string request = read_request_head(connection.get());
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
        (void)send_all(connection.get(), plain_response(400, "bad request\n"));
        return;
    }
    const std::string_view method = request_line.substr(0, method_end);
    std::string_view path = request_line.substr(method_end + 1, target_end - method_end - 1);
    path = path.substr(0, path.find('?'));

    if (method != "GET") {
        (void)send_all(connection.get(), response(status_line(405), "text/plain; charset=utf-8",
                                                  "method not allowed\n", "Allow: GET\r\n"));
    } else if (path == "/" && !options.click_action.empty()) {
        (void)send_all(connection.get(),
                       response(status_line(200), "text/html; charset=utf-8", click_page(options)));
    } else if (path == "/") {
        (void)send_all(connection.get(), response(status_line(200), "text/html; charset=utf-8",
                                                  home_page, visits_cookie_header(request)));
    } else if (path == "/download" && options.click_action == "download") {
        (void)send_all(
            connection.get(),
            response(status_line(200), "application/octet-stream", "brevix demo download\n",
                     "Content-Disposition: attachment; filename*=UTF-8''" +
                         percent_encoded(options.click_argument) + "\r\n"));
    } else if (path == "/chosen") {
        (void)send_all(connection.get(), "HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
    } else if (path == "/health") {
        answer_health(connection.get(), options);
    } else {
        (void)send_all(connection.get(), plain_response(404, "not found\n"));
    }
}

// Gives the listening socket, or the errno of the step that failed.
std::pair<Fd, int> listen_on_loopback(std::uint16_t port) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return {Fd(), errno};
    }
    // A test may start a backend again on the port that the previous one used.
    const int reuse = 1;
    (void)::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), listen_backlog) != 0) {
        return {Fd(), errno};
    }
    return {std::move(listener), 0};
}

[[noreturn]] void serve_forever(const Fd& listener, const Options& options) {
    for (;;) {
        Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                sleep_through_signals(10ms);  // connections held open; let some finish
            }
            continue;
        }
        try {
            std::thread(serve_connection, std::move(connection), std::cref(options)).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is dropped (closed by its owner).
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Gathered before the record file is opened, so that its descriptor is not listed.
    const StartFacts facts = gather_start_facts(argc, argv);
    if (const char* record_path = std::getenv("BREVIX_DEMO_RECORD");
        record_path != nullptr && !record.open(record_path)) {
        exit_with(usage_status,
                  std::string("cannot open the record file: ") + std::strerror(errno));
    }
    write_start_record(facts);

    static const Options options = read_options(argc, argv);
    if (options.exit_status) {
        exit_with(*options.exit_status);
    }
    for (const pid_t descendant : spawn_descendant_chain(options.descendants)) {
        record.write("descendant", std::to_string(descendant));
    }
    if (const char* escape = std::getenv("BREVIX_DEMO_ESCAPE");
        escape != nullptr && !demo::start_escapees(escape)) {
        exit_with(usage_status, std::string("BREVIX_DEMO_ESCAPE: unknown mode \"") + escape + "\"");
    }
    if (options.listen_delay > 0ms) {
        sleep_through_signals(options.listen_delay);
    }
    if (std::getenv("BREVIX_DEMO_NO_LISTEN") != nullptr) {
        for (;;) {
            sleep_through_signals(24h);
        }
    }

    const auto [listener, listen_error] = listen_on_loopback(options.port);
    if (!listener.valid()) {
        exit_with(listen_failure_status,
                  "cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                      std::strerror(listen_error));
    }
    record.write("listening", std::to_string(options.port));
    serve_forever(listener, options);
}
