#pragma once
// The program's own pages, compiled in Brotli-compressed and served to its web views.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::shell {

struct EmbeddedAsset {
    std::string_view key;                      // path inside the application, begins with "/"
    std::span<const std::uint8_t> compressed;  // Brotli (RFC 7932), read-only data
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::vector<EmbeddedAsset> entries) : entries_(std::move(entries)) {}

    // The decompressed bytes of the asset stored under exactly `key`, or nothing when no
    // entry has that key or its data does not decompress.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

    [[nodiscard]] const std::vector<EmbeddedAsset>& entries() const { return entries_; }

private:
    std::vector<EmbeddedAsset> entries_;
};

// The asset key of an application page as written in a window definition: "loading.html"
// and "/loading.html" both name "/loading.html".
std::string asset_key_for_page(std::string_view page);

// Decompresses a whole Brotli stream; nothing when the data is not valid Brotli.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table the build generates from ui/ (defined in the generated source).
AssetTable embedded_assets();

}  // namespace brevix::shell
