// The page shown in place of a page that could not be loaded.

#include <gtest/gtest.h>

#include <string>

#include "builtin_config.hpp"
#include "shell/load_failure_page.hpp"

namespace brevix::shell {
namespace {

TEST(LoadFailurePage, EscapesEveryCharacterThatHtmlGivesAMeaning) {
    // The ampersand is replaced too, but not the ones the replacements bring in: < becomes &lt;
    // and not &amp;lt;. Both quotes count, since either can end an attribute's value.
    EXPECT_EQ(html_escaped("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
    // Characters of several bytes pass through unchanged, as does the percent sign, which means
    // nothing in HTML.
    EXPECT_EQ(html_escaped("知識庫 100%"), "知識庫 100%");
    EXPECT_EQ(html_escaped(""), "");
}

TEST(LoadFailurePage, ShowsTheTextsAndTheAddressAndReasonAsText) {
    const LoadFailureTexts texts{.language = "zh-Hant",
                                 .title = "Brevix",
                                 .heading = "沒有回應",
                                 .explanation = "請稍後再試。",
                                 .reload = "重新載入"};
    // The address holds a quote and a bracket that would end an attribute and its tag and then
    // open a script; the reason holds a made-up tag and a bare ampersand.
    const std::string page = load_failure_page(
        texts, "http://127.0.0.1:8080/?q=\"><script>alert(1)</script>",
        "Could not connect: <refused> & reset");
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"zh-Hant\">")) << page;
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Brevix</title>"), std::string::npos);
    // Fragments are looked for rather than the whole page, so its layout may change. The button is
    // matched from the end of its opening tag, which leaves its attributes open.
    for (const char* text : {"<h1>沒有回應</h1>", "<p>請稍後再試。</p>", ">重新載入</button>",
                             "http://127.0.0.1:8080/?q=&quot;&gt;&lt;script&gt;",
                             "Could not connect: &lt;refused&gt; &amp; reset"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
    // Nothing of the address or the reason becomes markup.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<refused>"), std::string::npos);
    // The loading page's colours.
    EXPECT_NE(page.find("background:#1e293b;color:#faf7f0"), std::string::npos);
}

TEST(LoadFailurePage, TheProductsTextsAreTraditionalChineseWithFullWidthPunctuation) {
    const auto context = make_builtin_context();
    ASSERT_TRUE(context) << context.error().message;
    const LoadFailureTexts& texts = context->config.texts.load_failure;
    EXPECT_EQ(texts.language, "zh-Hant");
    EXPECT_EQ(texts.title, "Brevix");
    for (const std::string& text : {texts.heading, texts.explanation, texts.reload}) {
        EXPECT_FALSE(text.empty());
        // Searching byte by byte is exact in UTF-8: the bytes of a full-width mark are all above
        // the ASCII range, so only half-width punctuation can match.
        EXPECT_EQ(text.find_first_of(",.;:!?()"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace brevix::shell
