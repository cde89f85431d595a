// The strict UTF-8 reader against the plain reference reader: the same verdict on every
// input, and the same extent for every character and every broken piece.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reference_utf8.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevix;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (utf8::is_valid(text) != fuzz::reference_is_valid(text)) std::abort();
    while (!text.empty()) {
        const utf8::Sequence got = utf8::first_sequence(text);
        const fuzz::ReferencePiece expected = fuzz::reference_piece(text);
        if (got.length != expected.length || got.well_formed != expected.well_formed ||
            got.cut_short != expected.cut_short || got.length == 0 || got.length > text.size()) {
            std::abort();
        }
        text.remove_prefix(got.length);
    }
    return 0;
}
