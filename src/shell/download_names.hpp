#pragma once
// Where a download that a page starts is saved: the user's download folder, under the name
// the server suggests once it is made safe, never over an existing file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace brevix::shell {

// A single file name taken from a suggested one that the page or server controls. Only the
// last path component is kept; control characters, characters that some file systems
// forbid, invalid UTF-8 and leading dots (no hidden files, no "..") do not survive; names
// that Windows reserves for devices get a "_" in front; the result holds at most
// `longest_name` bytes, cut on a character boundary and keeping the extension. An empty
// result becomes "download".
[[nodiscard]] std::string safe_download_name(std::string_view suggested,
                                             std::size_t longest_name = 255);

// `name` with " (n)" before its extension: "report (2).pdf". Still at most `longest_name`
// bytes.
[[nodiscard]] std::string numbered_download_name(std::string_view name, int number,
                                                 std::size_t longest_name = 255);

// The longest name a download may have in a folder whose file system takes names of at most
// `file_system_limit` bytes (0: unknown, taken as 255), when the file is first written under
// its name followed by `partial_suffix`, as the web engine does while it downloads.
[[nodiscard]] std::size_t longest_download_name(long file_system_limit,
                                                std::string_view partial_suffix);

// The path in `folder` for a download suggested as `suggested`: the safe name itself, or the
// first numbered name for which `taken` is false, of at most `longest_name` bytes. Fails when
// every number up to a limit is taken. The result always lies directly inside `folder`.
Result<std::filesystem::path> choose_download_path(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken,
    std::size_t longest_name = 255);

}  // namespace brevix::shell
