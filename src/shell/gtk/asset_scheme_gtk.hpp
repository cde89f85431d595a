#pragma once
// Serving the program's own pages to its web views through a URI scheme of its own, so the
// loading page comes from the executable and never from the disk or the network.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"

namespace brevix::shell::gtk {

inline constexpr std::string_view app_scheme = "brevix";

// The address under which a window loads the application page `page` ("loading.html" gives
// "brevix://localhost/loading.html").
std::string app_page_uri(std::string_view page);

// The asset key that a request names, from the path of its URI as WebKit hands it over
// (percent-encoded); nothing when the path does not decode to text.
std::optional<std::string> asset_key_for_request_path(std::string_view uri_path);

// The Content-Type under which an asset is served.
std::string content_type_for_asset(std::string_view key);

// Answers every request of `app_scheme` in `context` from `assets`: the decompressed bytes,
// or a not-found error. Once per context: WebKit refuses a second registration.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets);

}  // namespace brevix::shell::gtk
