#pragma once
// What the stand-in reads from addresses, filters, header blocks and HTTP responses. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevix::standin {

// The scheme of `uri`, lower-cased ("brevix" of "Brevix://localhost/"); empty without one.
std::string scheme_of(std::string_view uri);

// Whether `uri` matches a resource filter, in which "*" stands for any run of characters and
// "?" for one; letters compare without case.
bool matches_filter(std::string_view uri, std::string_view filter);

// An http:// address on the loopback interface (127.0.0.1 or localhost, IPv4).
struct LoopbackHttpTarget {
    std::string host;  // as written, for the Host header
    std::uint16_t port = 80;
    std::string path;  // path and query, at least "/"
};
std::optional<LoopbackHttpTarget> loopback_http_target(std::string_view uri);

// The status code of an HTTP/1.x response that begins with `head` ("HTTP/1.1 200 OK\r\n...").
std::optional<int> http_status(std::string_view head);

// The value of header `name` (matched without regard to case) in the head of an HTTP/1.x
// response, surrounding blanks trimmed; nothing when the head has no such header.
std::optional<std::string> http_header(std::string_view head, std::string_view name);

// Where a redirect's Location `location` leads from `from`: an absolute address as it stands,
// a path ("/x") on the same scheme, host and port; nothing for anything else.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location);

// "C:\dir\a b.txt" -> "file:///C:/dir/a%20b.txt" (UTF-8 in, every byte outside the
// unreserved set and "/" and ":" percent-encoded).
std::string file_uri(std::string_view windows_path);

// The Windows path a file: address names, percent-decoded; nothing for another scheme or an
// ill-formed escape.
std::optional<std::string> file_path_of_uri(std::string_view uri);

// "Name: value" lines separated by CRLF or LF, as CreateWebResourceResponse takes them.
// Lines without a colon are skipped; whitespace around names and values is dropped.
std::vector<std::pair<std::wstring, std::wstring>> parse_header_lines(std::wstring_view block);

}  // namespace brevix::standin
