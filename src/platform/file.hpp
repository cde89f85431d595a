#pragma once
#include <filesystem>

namespace brevix::platform {

// Whether `path`, with symbolic links followed, names a regular file (not a directory).
// Any error while reading its metadata (missing, no access) means no.
bool is_regular_file(const std::filesystem::path& path);

}  // namespace brevix::platform
