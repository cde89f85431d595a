/*
 * Finds an embedded asset by its key and unpacks its Brotli data in memory. A lookup decompresses
 * anew on each call and keeps no cache, so the caller owns the bytes it gets. Unknown keys and
 * data that doesn't decompress both end as an empty optional.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace brevix::shell {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
    // A linear search with exact comparison; if two entries share a key, the first one wins.
    const auto found = std::ranges::find_if(
        entries_, [key](const EmbeddedAsset& entry) { return entry.key == key; });
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return brotli_decompress(found->compressed);
}

std::string asset_key_for_page(std::string_view page) {
    // Only the leading slash is settled here; an empty page becomes "/".
    if (page.starts_with('/')) {
        return std::string(page);
    }
    return "/" + std::string(page);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
    // Even an empty Brotli stream takes one byte.
    if (compressed.empty()) {
        return std::nullopt;
    }
    // Null allocator arguments select Brotli's default allocation; the result is null when that
    // fails.
    const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }

    std::string decompressed;
    std::array<std::uint8_t, std::size_t{16} * 1024> chunk{};
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    for (;;) {
        // The output window starts afresh each round, while `available_in` and `next_in` carry on
        // where the decoder stopped. A 40 KiB page therefore needs at least three rounds of 16
        // KiB.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        // Appended before the result is examined, because the round that reports success may also
        // have produced the last bytes.
        decompressed.append(reinterpret_cast<const char*>(chunk.data()),
                            chunk.size() - available_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Continues the outer loop with an emptied chunk.
                continue;
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the stored data is not one file.
                if (available_in != 0) {
                    return std::nullopt;
                }
                return decompressed;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the whole input is given: cut short
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        // Reached only for a result outside the four enumerators; it keeps the loop from spinning
        // on it.
        return std::nullopt;
    }
}

}  // namespace brevix::shell
