// The program's own addresses: every toolkit builds and reads them with the same functions.

#include "shell/asset_addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace brevix::shell;

// Each address is built one way and read back the other: "/a b/ü.html" is escaped to
// a%20b/%C3%BC.html here, and the table turns that address into the same key again.
TEST(AssetAddresses, PagesAndRequestsMeetOnTheAssetKey) {
    EXPECT_EQ(app_page_uri("loading.html"), "brevix://localhost/loading.html");
    EXPECT_EQ(app_page_uri("/a b/ü.html"), "brevix://localhost/a%20b/%C3%BC.html");
    struct Case {
        std::string_view uri;
        std::optional<std::string> key;
    };
    // Scheme and host match whatever their case, and the query and fragment are dropped before the
    // key is formed. Escapes are decoded, so %2E is a plain dot, but a cut-off escape (%4) or one
    // that is not hexadecimal (%zz) leaves no key.
    const Case cases[] = {
        {"brevix://localhost/loading.html", "/loading.html"},
        {"BREVIX://LOCALHOST/loading.html?x=1#top", "/loading.html"},
        {"brevix://localhost/loading%2Ehtml", "/loading.html"},
        {"brevix://localhost/a%20b/%C3%BC.html", "/a b/ü.html"},
        {"brevix://localhost/a%2Fb", std::nullopt},  // an escaped "/" names no asset
        {"brevix://localhost/a%00b", std::nullopt},
        {"brevix://localhost/a%4", std::nullopt},
        {"brevix://localhost/a%zz", std::nullopt},
        {"brevix://elsewhere/loading.html", std::nullopt},
        {"http://localhost/loading.html", std::nullopt},
    };
    for (const auto& [uri, key] : cases) {
        EXPECT_EQ(asset_key_for_request_uri(uri), key) << uri;
        // A toolkit that hands over the path alone gets the same key for our addresses.
        constexpr std::string_view ours = "brevix://localhost";
        // This comparison is case-sensitive, so the upper-case row is checked through the full
        // address only, as are the rows with another host or scheme.
        if (uri.starts_with(ours)) {
            const std::string_view path = uri.substr(ours.size());
            // Without a query or fragment find_first_of gives npos, and substr then keeps the
            // whole path.
            EXPECT_EQ(asset_key_for_request_path(path.substr(0, path.find_first_of("?#"))), key)
                << uri;
        }
    }
}

// The ending is compared without regard to case, and an ending with no known type falls back to
// plain bytes.
TEST(AssetAddresses, OneContentTypeForEachAsset) {
    struct Case {
        std::string_view key;
        std::string_view type;
    };
    const Case cases[] = {
        {"/loading.html", "text/html; charset=utf-8"},
        {"/loading.HTML", "text/html; charset=utf-8"},
        {"/x.png", "image/png"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        EXPECT_EQ(content_type_for_asset(key), type) << key;
    }
}

}  // namespace
