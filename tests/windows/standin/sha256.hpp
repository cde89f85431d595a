#pragma once

#include <string>
#include <string_view>

namespace brevix::standin {

// The SHA-256 of `bytes` in lower-case hexadecimal (the system's BCrypt provider); empty when
// the provider fails.
std::string sha256_hex(std::string_view bytes);

}  // namespace brevix::standin
