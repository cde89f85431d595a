// Asset keys from the paths of the requests that the web views make: any path gives a key
// that starts with "/" and holds no NUL, or nothing; a page's address leads back to its key;
// and the table serves nothing but the keys it holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/asset_table.hpp"
#include "shell/asset_addresses.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix::shell;
    static const AssetTable assets = embedded_assets();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The path as WebKit hands it over is a C string: it ends at the first NUL.
    const std::string_view path = input.substr(0, input.find('\0'));

    const auto key = asset_key_for_request_path(path);
    if (key) {
        if (!key->starts_with('/') || key->find('\0') != std::string::npos) std::abort();
        if (path.find('%') == std::string_view::npos && *key != asset_key_for_page(path)) {
            std::abort();
        }
        bool held = false;
        for (const EmbeddedAsset& entry : assets.entries()) {
            held = held || entry.key == *key;
        }
        if (assets.get(*key).has_value() != held) std::abort();
    }

    const std::string page_key = asset_key_for_page(path);
    if (page_key != (path.starts_with('/') ? std::string(path) : "/" + std::string(path))) {
        std::abort();
    }
    constexpr std::string_view address_start = "brevix://localhost";
    const std::string address = app_page_uri(path);
    if (!address.starts_with(address_start)) std::abort();
    const auto back = asset_key_for_request_path(address.substr(address_start.size()));
    if (!back || *back != page_key) std::abort();
    return 0;
}
