/*
 * Checks what the GTK windows add around the shared key table: turning GDK key values into keys,
 * deciding whether a search minds upper and lower case, and wording the number of matches. The
 * first two are plain questions with no setup. The wording depends on texts that must be handed
 * over with set_browsing_texts first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/browser_keys_gtk.hpp"
#include "shell/gtk/browsing_texts_gtk.hpp"
#include "shell/gtk/find_bar_gtk.hpp"
#include "product/user_texts.hpp"

namespace brevix::shell::gtk {
namespace {

// Letters and keypad keys without a part in the shortcuts come out as Key::other, whatever their
// alphabet.
TEST(KeyForKeyval, UpperAndLowerCaseAndTheKeypadNameTheSameKey) {
    const std::vector<std::pair<guint, Key>> cases = {
        {GDK_KEY_r, Key::letter_r},     {GDK_KEY_R, Key::letter_r},
        {GDK_KEY_W, Key::letter_w},     {GDK_KEY_KP_Add, Key::plus},
        {GDK_KEY_plus, Key::plus},      {GDK_KEY_equal, Key::equal},
        {GDK_KEY_KP_Subtract, Key::minus}, {GDK_KEY_KP_0, Key::digit_0},
        {GDK_KEY_KP_Left, Key::left},   {GDK_KEY_F3, Key::f3},
        {GDK_KEY_a, Key::other},        {GDK_KEY_Cyrillic_a, Key::other},
    };
    for (const auto& [keyval, key] : cases) {
        EXPECT_EQ(key_for_keyval(keyval), key) << gdk_keyval_name(keyval);
    }
}

// The text has to be decoded as UTF-8 before its letters are judged: "Ä" is two bytes. Invalid
// text gives false even when it holds an "A".
TEST(SearchMatchesCase, OnlyWhenTheTextHoldsAnUpperCaseLetter) {
    EXPECT_FALSE(search_matches_case("needle"));
    EXPECT_TRUE(search_matches_case("neeDle"));
    EXPECT_TRUE(search_matches_case("\xc3\x84pfel"));  // "Äpfel"
    EXPECT_FALSE(search_matches_case("\xe7\x9f\xa5\xe8\xad\x98 42"));  // no case at all
    EXPECT_FALSE(search_matches_case(""));
    EXPECT_FALSE(search_matches_case("A\xff"));  // not UTF-8: not to be read as letters
}

// An absent count and a count of zero differ: the first means no search yet and shows nothing, the
// second shows the text for no match. Any other count stands between prefix and suffix.
TEST(MatchCountText, NothingBeforeASearchThenNoneOrTheCount) {
    // The product's words, as its configuration hands them to the runtime.
    static BrowsingTexts product;
    product.find_none = std::string(texts::find_none);
    product.find_count_prefix = std::string(texts::find_count_prefix);
    product.find_count_suffix = std::string(texts::find_count_suffix);
    // The texts must be in place before the first match_count_text below. The static object keeps
    // them alive after this test ends.
    set_browsing_texts(product);
    EXPECT_EQ(match_count_text(std::nullopt), "");
    EXPECT_EQ(match_count_text(0U), "找不到");
    EXPECT_EQ(match_count_text(3U), "找到 3 項");
}

}  // namespace
}  // namespace brevix::shell::gtk
