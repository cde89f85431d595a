// Text read out of a page by the class of its element.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/asset_table.hpp"
#include "shell/page_text.hpp"

namespace brevix::shell {
namespace {

TEST(ElementTextByClass, FindsTheTextOfTheElementWithThatClassOnly) {
    struct Case {
        const char* what;
        const char* html;
        // Nothing means that no element matched, which is a different result from an element whose
        // text is empty.
        std::optional<std::string> expected;
    };
    // The class must match as a whole name inside a real tag, so "hints" and text that merely
    // looks like an attribute find nothing. An element with children does not end the search: the
    // span behind it is still found.
    const Case cases[] = {
        {"double quotes, blanks trimmed", "<div class=\"a\">x</div><div class=\"hint\">\n  Go on \n</div>",
         "Go on"},
        {"single quotes", "<p class='hint'>Wait</p>", "Wait"},
        {"references decoded", "<div class=\"hint\">a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39;</div>",
         "a & b <c> \"d\" 'e'"},
        {"unknown references kept", "<div class=\"hint\">&nbsp;x&copy;</div>", "&nbsp;x&copy;"},
        {"another class whose name contains it", "<div class=\"hints\">no</div>", std::nullopt},
        {"the class named in text, not in a tag", "<p>class=\"hint\">no</p>", std::nullopt},
        {"an element with child elements is passed over",
         "<div class=\"hint\"><b>no</b></div><span class=\"hint\">yes</span>", "yes"},
        {"no such element", "<div class=\"mark\">B</div>", std::nullopt},
        {"unterminated tag", "<div class=\"hint\"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(element_text_by_class(c.html, "hint"), c.expected) << c.what;
    }
}

// The splash window's description comes from the page as built into the program.
TEST(ElementTextByClass, ReadsTheHintOfTheEmbeddedLoadingPage) {
    const auto page = embedded_assets().get("/loading.html");
    // The page must exist before it is dereferenced below.
    ASSERT_TRUE(page);
    // The sentence is repeated here by hand, so a new wording, another class name or a child
    // element in the page's hint fails this test.
    EXPECT_EQ(element_text_by_class(*page, "hint"),
              "正在啟動你的知識庫⋯（第一次開啟約需 10–30 秒）");
}

}  // namespace
}  // namespace brevix::shell
