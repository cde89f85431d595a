#pragma once
// Reading UTF-8 strictly: no over-long forms, no surrogate halves, nothing beyond U+10FFFF.

#include <cstddef>
#include <string_view>

namespace brevix::utf8 {

struct Sequence {
    // Well-formed: the bytes of the character. Ill-formed: the bytes of the longest start
    // of a sequence that could have become well-formed (at least 1), which is what one
    // replacement character stands for.
    std::size_t length = 0;
    bool well_formed = false;
    // Ill-formed only because `text` ended before the sequence was complete.
    bool cut_short = false;
};

// The sequence at the start of `text`, which must not be empty.
Sequence first_sequence(std::string_view text);

bool is_valid(std::string_view text);

}  // namespace brevix::utf8
