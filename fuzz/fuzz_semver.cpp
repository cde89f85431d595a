// The version parser: never fails on any bytes, and every version it accepts prints back to
// exactly the text it came from (the grammar has one spelling per version), which parses to
// the same value again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/semver.hpp"

namespace {

std::string printed(const brevix::shell::Version& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto version = brevix::shell::parse_version(text);
    if (!version) {
        if (version.error().message.empty()) std::abort();
        return 0;
    }
    const std::string again = printed(*version);
    if (again != text) std::abort();
    const auto reparsed = brevix::shell::parse_version(again);
    if (!reparsed || *reparsed != *version) std::abort();
    return 0;
}
