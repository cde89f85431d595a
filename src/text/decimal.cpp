/*
 * Writes digits into a fixed buffer: digits10 is 19, and one more fits the twenty of
 * 18446744073709551615.
 */
#include "text/decimal.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace brevix {

std::string decimal(std::uint64_t value) {
    std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return std::string(digits.data(), written.ptr);
}

}  // namespace brevix
