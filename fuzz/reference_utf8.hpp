#pragma once
// A plain UTF-8 reader for the fuzz targets to compare the program's reader with. It works
// from code points and their ranges rather than from a table of lead bytes, so the two share
// no shortcut that could be wrong in the same way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevix::fuzz {

struct ReferencePiece {
    std::size_t length = 0;
    bool well_formed = false;
    bool cut_short = false;
};

inline std::size_t sequence_length_by_lead(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;  // a continuation byte, or F8..FF
}

// Whether some code point encoded in `length` bytes lies in [low, high] and is allowed:
// not encodable in fewer bytes, not a surrogate half, not above U+10FFFF.
inline bool allowed_code_point_between(std::uint32_t low, std::uint32_t high, std::size_t length) {
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr std::uint32_t largest[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    low = std::max(low, smallest[length]);
    high = std::min(high, largest[length]);
    if (low > high) return false;
    // Only a range wholly inside the surrogates holds nothing allowed.
    return !(low >= 0xD800 && high <= 0xDFFF);
}

// The piece at the front of `text` (not empty): a whole character, or the longest start of
// one that could still have become a character.
inline ReferencePiece reference_piece(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::size_t length = sequence_length_by_lead(byte(0));
    if (length == 0) return {1, false, false};
    if (length == 1) return {1, true, false};
    constexpr std::uint8_t lead_payload_mask[] = {0, 0, 0x1F, 0x0F, 0x07};
    // Whether the first `taken` bytes, whose payload bits are `value`, can still be completed
    // to an allowed character.
    const auto completable = [length](std::uint32_t value, std::size_t taken) {
        const std::size_t left = length - taken;
        const std::uint32_t low = value << (6 * left);
        const std::uint32_t high = low | ((std::uint32_t{1} << (6 * left)) - 1);
        return allowed_code_point_between(low, high, length);
    };
    std::uint32_t value = byte(0) & lead_payload_mask[length];
    if (!completable(value, 1)) return {1, false, false};
    for (std::size_t taken = 1; taken < length; ++taken) {
        if (taken >= text.size()) return {taken, false, true};
        if ((byte(taken) & 0xC0) != 0x80) return {taken, false, false};
        const std::uint32_t next = (value << 6) | (byte(taken) & 0x3F);
        if (!completable(next, taken + 1)) return {taken, false, false};
        value = next;
    }
    return {length, true, false};
}

inline bool reference_is_valid(std::string_view text) {
    while (!text.empty()) {
        const ReferencePiece piece = reference_piece(text);
        if (!piece.well_formed) return false;
        text.remove_prefix(piece.length);
    }
    return true;
}

// `text` with every broken piece shown as U+FFFD, as a browser shows it.
inline std::string reference_replaced(std::string_view text) {
    std::string shown;
    while (!text.empty()) {
        const ReferencePiece piece = reference_piece(text);
        shown += piece.well_formed ? text.substr(0, piece.length) : "\xEF\xBF\xBD";
        text.remove_prefix(piece.length);
    }
    return shown;
}

}  // namespace brevix::fuzz
