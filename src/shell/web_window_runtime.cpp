/*
 * Stateless helpers that the start-up path calls to validate input and word its errors. Expected
 * problems come back as a failed Result whose text already names the window, icon or path
 * concerned. Builder::run takes the failure head while it still holds the context, then joins it
 * to whichever cause ends the start.
 */
#include "shell/web_window_runtime.hpp"

#include <cstdint>

#include "platform/executable_path.hpp"

namespace brevix::shell {

namespace {

// Far beyond any icon, small enough that the byte count cannot overflow.
constexpr std::uint32_t largest_icon_side = 16384;
constexpr std::uint64_t icon_bytes_per_pixel = 4;

// A path as UTF-8, whatever the platform's own encoding of it.
std::string utf8_text(const std::filesystem::path& path) {
    // u8string gives char8_t units, which do not convert to std::string, so they are copied one by
    // one.
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

}  // namespace

std::string window_failure(std::string_view label, std::string_view cause) {
    return "cannot create the window \"" + std::string(label) + "\": " + std::string(cause);
}

Result<bool> window_icon_given(const RgbaImage& image) {
    // All three must be empty: a 0x0 image that still carries pixels goes on to the check below
    // and fails.
    if (image.width == 0 && image.height == 0 && image.pixels.empty()) {
        return false;
    }
    // Widening the first factor makes the whole product 64-bit: 32x32 needs 4096 bytes. Sides
    // beyond the limit are rejected below whatever the product is.
    const std::uint64_t expected =
        std::uint64_t{image.width} * image.height * icon_bytes_per_pixel;
    if (image.width == 0 || image.height == 0 || image.width > largest_icon_side ||
        image.height > largest_icon_side || image.pixels.size() != expected) {
        return fail("the default window icon is not " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " RGBA pixels (" +
                    std::to_string(image.pixels.size()) + " bytes)");
    }
    return true;
}

Result<std::filesystem::path> executable_folder() {
    auto executable = platform::current_executable_path();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    std::filesystem::path folder = executable->parent_path();
    // A bare file name has an empty parent path.
    if (folder.empty()) {
        return fail("the executable path " + utf8_text(*executable) + " names no folder");
    }
    return folder;
}

std::string startup_failure_head(const ShellTexts& texts) {
    return texts.shell_name + " " + texts.startup_failed + ": ";
}

Error startup_failure(std::string_view head, std::string_view cause, int code) {
    return Error{code, std::string(head) + std::string(cause)};
}

}  // namespace brevix::shell
