#include "text/utf8.hpp"

#include <cstdint>

namespace brevix::utf8 {

namespace {

// What a lead byte allows: the length of its sequence and the range of the byte after it.
// The narrowed second-byte ranges are what rule out over-long forms, surrogates and code
// points above U+10FFFF; a length of 0 marks a byte that can never start a character.
struct LeadShape {
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
};

constexpr LeadShape shape_of(std::uint8_t lead) {
    if (lead <= 0x7F) {
        return {1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {  // C0 and C1 could only start over-long forms
        return {2};
    }
    if (lead == 0xE0) {
        return {3, 0xA0, 0xBF};  // lower would be over-long
    }
    if (lead == 0xED) {
        return {3, 0x80, 0x9F};  // higher would be a surrogate half
    }
    if (lead >= 0xE1 && lead <= 0xEF) {
        return {3};
    }
    if (lead == 0xF0) {
        return {4, 0x90, 0xBF};  // lower would be over-long
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
        return {4};
    }
    if (lead == 0xF4) {
        return {4, 0x80, 0x8F};  // higher would pass U+10FFFF
    }
    return {};
}

}  // namespace

Sequence first_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const LeadShape shape = shape_of(byte(0));
    if (shape.length == 0) {
        return {.length = 1};
    }
    for (std::size_t i = 1; i < shape.length; ++i) {
        if (i >= text.size()) {
            return {.length = i, .cut_short = true};
        }
        const std::uint8_t low = i == 1 ? shape.second_low : std::uint8_t{0x80};
        const std::uint8_t high = i == 1 ? shape.second_high : std::uint8_t{0xBF};
        if (byte(i) < low || byte(i) > high) {
            return {.length = i};
        }
    }
    return {.length = shape.length, .well_formed = true};
}

bool is_valid(std::string_view text) {
    while (!text.empty()) {
        const Sequence sequence = first_sequence(text);
        if (!sequence.well_formed) {
            return false;
        }
        text.remove_prefix(sequence.length);
    }
    return true;
}

}  // namespace brevix::utf8
