/*
 * Runs parse_version over tables of texts. Accepted texts are compared with the whole Version they
 * should yield, so a part that lands in the wrong field fails too. Rejected texts need only yield
 * no version, and one of them is followed into its error message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "shell/semver.hpp"

namespace brevix::shell {
namespace {

TEST(ParseVersion, ReadsEveryValidForm) {
    // 2^64 - 1, spelled 18446744073709551615 in the table. The rejecting test uses
    // 18446744073709551616, one more, so a parser that wraps round to 0 is caught.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::string_view text;
        Version expected;
    } cases[] = {
        {"1.0.0", {1, 0, 0, "", ""}},
        {"0.0.0", {0, 0, 0, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"18446744073709551615.0.18446744073709551615", {max, 0, max, "", ""}},
        {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
        {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
        {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
        {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
        {"1.2.3-0alpha.00a", {1, 2, 3, "0alpha.00a", ""}},  // not numeric, so zeros may lead
        {"1.2.3+001.0002", {1, 2, 3, "", "001.0002"}},      // build identifiers are labels
        {"1.2.3-beta+exp.sha.5114f85", {1, 2, 3, "beta", "exp.sha.5114f85"}},
        {"1.2.3-rc-1+build-2", {1, 2, 3, "rc-1", "build-2"}},
        {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto version = parse_version(text);
        // Ends the test at the first refused text, because the next line dereferences the version.
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(*version, expected);
    }
}

TEST(ParseVersion, RejectsEverythingElse) {
    // The last entry states its length, five characters plus the NUL. A string_view made from the
    // bare literal would stop before the NUL and hold the valid 1.2.3.
    const std::string_view cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "1..3",
        ".1.2.3",
        "01.2.3",
        "1.02.3",
        "1.2.03",
        "00.0.0",
        "v1.2.3",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3\n",
        "+1.2.3",
        "-1.2.3",
        "1.-2.3",
        "1.2.x",
        "1.2.3x",
        "\xEF\xBC\x91.2.3",  // a full-width digit one
        "18446744073709551616.0.0",
        "0.0.99999999999999999999999",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-+b",
        "1.2.3-a+",
        "1.2.3-a..b",
        "1.2.3-a.",
        "1.2.3-.a",
        "1.2.3-01",
        "1.2.3-a.007",
        "1.2.3-a_b",
        "1.2.3-\xC3\xA9",
        "1.2.3+b..c",
        "1.2.3+b+c",
        "1.2.3+b c",
        std::string_view("1.2.3\0", 6),
    };
    for (const auto text : cases) {
        // Prints the text quoted and escaped, so that a newline, a NUL or an outer blank shows in
        // the failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_FALSE(parse_version(text));
    }
}

TEST(ParseVersion, ErrorNamesTheText) {
    const auto version = parse_version("1.02.3");
    ASSERT_FALSE(version);
    EXPECT_NE(version.error().message.find("\"1.02.3\""), std::string::npos);
}

}  // namespace
}  // namespace brevix::shell
