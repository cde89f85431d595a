#pragma once
#include <cstdint>
#include <string>

namespace brevix {

// `value` in decimal: no sign, no leading zeros ("0" for zero).
std::string decimal(std::uint64_t value);

}  // namespace brevix
