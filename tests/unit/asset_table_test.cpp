/*
 * Checks the assets compiled into the program and the Brotli decoder that unpacks them. The
 * embedded loading page is unpacked through the table and compared with its source in the tree, so
 * a stale or altered embedding fails. Lookup is then tried with near misses of the one valid key.
 * The last tests feed the decoder a long output and damaged input, the latter made from copies of
 * the embedded bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"

namespace brevix::shell {
namespace {

// Opened in binary mode so that line endings are compared as they stand. A file that cannot be
// opened fails the test but still returns, with an empty string.
std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(BREVIX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns a copy that a test may damage without touching the embedded data. If the page is missing
// the result is empty, and the size check in RefusesCorruptData stops that test.
std::vector<std::uint8_t> compressed_loading_page() {
    const auto assets = embedded_assets();
    for (const auto& entry : assets.entries()) {
        if (entry.key == "/loading.html") {
            return {entry.compressed.begin(), entry.compressed.end()};
        }
    }
    ADD_FAILURE() << "no /loading.html in the embedded assets";
    return {};
}

TEST(EmbeddedAssets, HoldExactlyTheLoadingPageAsWritten) {
    const auto assets = embedded_assets();
    // Fatal on a mismatch, because entry 0 is read right after.
    ASSERT_EQ(assets.entries().size(), 1u);
    EXPECT_EQ(assets.entries()[0].key, "/loading.html");

    const auto page = assets.get("/loading.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, read_source_file("ui/loading.html"));
    // Stored compressed, not as the page itself.
    EXPECT_LT(assets.entries()[0].compressed.size(), page->size());
}

TEST(EmbeddedAssets, LoadingPageIsTheSplashContent) {
    // A missing page becomes an empty string, so the checks below fail instead of reading an empty
    // optional.
    const auto page = embedded_assets().get("/loading.html").value_or("");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_NE(page.find("<html lang=\"zh-Hant\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Brevix</title>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The ellipsis is U+22EF, the dash U+2013, the parentheses full-width, with one blank
    // before 10 and one before the last word.
    EXPECT_NE(page.find("<div class=\"mark\">B</div>\n<div class=\"spin\"></div>\n"
                        "<div class=\"hint\">正在啟動你的知識庫\u22EF\uFF08第一次開啟約需 "
                        "10\u201330 秒\uFF09</div>"),
              std::string::npos);
    // U+2026 is the ordinary ellipsis; it must not appear anywhere in the page, not just in the
    // hint.
    EXPECT_EQ(page.find("\u2026"), std::string::npos);
}

TEST(AssetTable, FindsOnlyExactKeys) {
    const auto assets = embedded_assets();
    // A page path with or without its leading slash leads to the same key. The table itself does
    // no such mending: "loading.html" is among the unknown keys below.
    EXPECT_EQ(asset_key_for_page("loading.html"), "/loading.html");
    EXPECT_EQ(asset_key_for_page("/loading.html"), "/loading.html");
    EXPECT_TRUE(assets.get(asset_key_for_page("loading.html")));

    // The last key is 14 characters long, the 13 of "/loading.html" and a null. A lookup that
    // treated it as a C string would stop at the null and wrongly find the page.
    const std::string_view unknown[] = {"",
                                        "/",
                                        "loading.html",
                                        "/Loading.html",
                                        "/loading.htm",
                                        "/loading.html/",
                                        "//loading.html",
                                        "/index.html",
                                        std::string_view("/loading.html\0", 14)};
    for (const auto key : unknown) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        EXPECT_FALSE(assets.get(key));
    }
}

// 22 bytes unpack to 100,000: six full chunks of 16,384 make 98,304, and a last one holds the
// remaining 1,696.
TEST(BrotliDecompress, ReadsOutputLargerThanOneChunk) {
    // "0123456789" 10000 times; 16 KiB chunks do not divide it, so misordered or lost
    // chunks would show.
    constexpr std::array<std::uint8_t, 22> compressed = {
        0x81, 0xfa, 0x34, 0x0c, 0xfc, 0xe2, 0x06, 0x63, 0xf3, 0x92, 0x46,
        0x1c, 0x18, 0x0a, 0x00, 0xe5, 0x17, 0x00, 0xca, 0xe9, 0xec, 0x3d};
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        expected += "0123456789";
    }
    EXPECT_EQ(brotli_decompress(compressed), expected);
}

TEST(BrotliDecompress, RefusesCorruptData) {
    const auto valid = compressed_loading_page();
    // Keeps the halved copy below from being empty, which is a case of its own.
    ASSERT_GT(valid.size(), 8u);

    auto cut_short = valid;
    cut_short.resize(valid.size() / 2);
    // The stream itself is complete here; the one byte after it must be enough to refuse the
    // whole.
    auto trailing_byte = valid;
    trailing_byte.push_back(0);
    const std::vector<std::uint8_t> garbage = {'<', 'h', 't', 'm', 'l', '>'};

    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"cut short", cut_short},
        {"trailing byte", trailing_byte},
        {"not Brotli", garbage},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        // The key exists in this table, so an empty answer can only come from the decompression,
        // not from the lookup.
        const AssetTable table({EmbeddedAsset{"/x.html", data}});
        EXPECT_FALSE(table.get("/x.html"));
    }
}

}  // namespace
}  // namespace brevix::shell
