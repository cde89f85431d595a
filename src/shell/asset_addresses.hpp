#pragma once
// Addresses of the program's own pages in its web views, what a request for one names, and
// what it is served as: one scheme and one answer for every toolkit. Pure: no web view
// involved.

#include <optional>
#include <string>
#include <string_view>

namespace brevix::shell {

// The program's own pages live at app_scheme://app_authority/<asset key>.
inline constexpr std::string_view app_scheme = "brevix";
inline constexpr std::string_view app_authority = "localhost";

// "loading.html" -> "brevix://localhost/loading.html", with every byte outside the unreserved
// set and "/" percent-encoded.
std::string app_page_uri(std::string_view page);

// The asset key that a request address of our scheme names: its path, percent-decoded,
// without query or fragment. Nothing for another scheme or host, an ill-formed escape, or an
// escaped NUL or "/" (neither can be part of an asset key).
std::optional<std::string> asset_key_for_request_uri(std::string_view uri);

// The same from the path alone ("/loading%2Ehtml"), as a toolkit that has parsed the address
// hands it over.
std::optional<std::string> asset_key_for_request_path(std::string_view uri_path);

// The Content-Type an asset is served with, from its file name extension.
std::string content_type_for_asset(std::string_view key);

}  // namespace brevix::shell
