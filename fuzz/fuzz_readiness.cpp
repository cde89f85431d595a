// The probe's judgement of arbitrary response bytes against a plain model of the rule: ready
// exactly when the bytes are valid UTF-8 and hold " 200 " somewhere. A response cut at the
// probe's size limit loses only a character that the cut itself broke.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reference_utf8.hpp"
#include "product/supervisor/readiness.hpp"

namespace {

bool holds_success_marker(std::string_view bytes) {
    constexpr std::string_view marker = " 200 ";
    for (std::size_t at = 0; at + marker.size() <= bytes.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < marker.size(); ++i) {
            same = same && bytes[at + i] == marker[i];
        }
        if (same) return true;
    }
    return false;
}

// The bytes without a last piece that the end of the bytes cut short.
std::string_view reference_without_cut(std::string_view bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const auto piece = brevix::fuzz::reference_piece(rest);
        if (piece.cut_short) return bytes.substr(0, bytes.size() - rest.size());
        rest.remove_prefix(piece.length);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view response(reinterpret_cast<const char*>(data), size);
    const bool model = brevix::fuzz::reference_is_valid(response) && holds_success_marker(response);
    if (brevix::response_means_ready(response) != model) std::abort();

    const std::string_view kept = brevix::without_cut_sequence(response);
    if (kept.data() != response.data() || kept != reference_without_cut(response)) std::abort();
    return 0;
}
