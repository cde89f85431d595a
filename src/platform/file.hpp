#pragma once
#include <filesystem>

#include "platform/result.hpp"

namespace brevix::platform {

// Whether `path`, with symbolic links followed, names a regular file (not a directory).
// Any error while reading its metadata (missing, no access) means no.
bool is_regular_file(const std::filesystem::path& path);

// Makes `folder`, and the folders above it that are missing, unless it is there already; the
// folder itself only its owner may enter (POSIX mode 0700). The error is the system's text,
// with " (os error N)".
Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace brevix::platform
