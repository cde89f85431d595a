#pragma once
#include <filesystem>

#include "platform/result.hpp"

namespace brevix::platform {

// Absolute path of the running program's own executable.
Result<std::filesystem::path> current_executable_path();

}  // namespace brevix::platform
