#pragma once
// Serving the program's own pages to its web views through a URI scheme of its own, so the
// loading page comes from the executable and never from the disk or the network.

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/asset_addresses.hpp"
#include "shell/asset_table.hpp"

namespace brevix::shell::gtk {

// Answers every request of `app_scheme` in `context` from `assets`: the decompressed bytes,
// or a not-found error. Once per context: WebKit refuses a second registration.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets);

}  // namespace brevix::shell::gtk
