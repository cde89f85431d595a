// The languages the main window asks pages for, from the user's locale variables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/language_tags.hpp"

namespace brevix::shell {
namespace {

TEST(LanguageTagForLocale, MakesTagsOfLocaleNames) {
    // The encoding after the dot is dropped, and a modifier that names a script goes between
    // language and region: uz_UZ.UTF-8@cyrillic becomes uz-Cyrl-UZ. A region is two letters or
    // three digits, so 419 passes while TWN and T1 do not. An empty tag marks a name that cannot
    // be used, which differs from C and POSIX, whose tag is en-US.
    const std::pair<const char*, const char*> cases[] = {
        {"zh_TW.UTF-8", "zh-TW"},
        {"zh_TW", "zh-TW"},
        {"de", "de"},
        {"pt_BR.utf8", "pt-BR"},
        {"en_US.ISO-8859-1", "en-US"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"uz_UZ.UTF-8@cyrillic", "uz-Cyrl-UZ"},
        {"de_DE@euro", "de-DE"},  // a modifier that names no script says nothing
        {"es_419", "es-419"},
        {"ast_ES", "ast-ES"},
        {"C", "en-US"},
        {"C.UTF-8", "en-US"},
        {"POSIX", "en-US"},
        {"", ""},
        {"x", ""},
        {"english", ""},
        {"zh_TWN", ""},
        {"zh_T1", ""},
        {"1a_TW", ""},
        {"c.utf8", ""},  // the neutral locale's name is upper case
    };
    for (const auto& [locale, tag] : cases) {
        EXPECT_EQ(language_tag_for_locale(locale), tag) << locale;
    }
}

// The first set variable of LC_ALL, LC_MESSAGES and LANG is the locale; LANGUAGE goes ahead of it,
// unless no locale is set or it is the C locale. A tag with a region is followed by its bare
// language, except where the user lists that language later: pt_BR:en:pt gives pt-BR, en, pt, and
// the locale pt_BR then adds nothing new.
TEST(PreferredLanguageTags, FollowsTheVariablesAsProgramsOfTheDesktopDo) {
    struct Case {
        const char* what;
        LocaleVariables locale;
        std::vector<std::string> expected;
    };
    // The variables as {LANGUAGE, LC_ALL, LC_MESSAGES, LANG}.
    const Case cases[] = {
        {"nothing set", {"", "", "", ""}, {"en-US", "en"}},
        {"C.UTF-8, as many containers", {"", "", "", "C.UTF-8"}, {"en-US", "en"}},
        {"POSIX", {"", "", "", "POSIX"}, {"en-US", "en"}},
        {"Taiwan", {"", "", "", "zh_TW.UTF-8"}, {"zh-TW", "zh"}},
        {"a language alone", {"", "", "", "fr"}, {"fr"}},
        {"LC_ALL over LC_MESSAGES over LANG",
         {"", "ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"},
         {"ja-JP", "ja"}},
        {"LC_MESSAGES over LANG",
         {"", "", "de_DE.UTF-8", "fr_FR.UTF-8"},
         {"de-DE", "de"}},
        {"LANGUAGE's list first, the locale last",
         {"zh_TW:en", "", "", "de_DE.UTF-8"},
         {"zh-TW", "zh", "en", "de-DE", "de"}},
        {"a language the user ranks lower stays where they put it",
         {"pt_BR:en:pt", "", "", "pt_BR.UTF-8"},
         {"pt-BR", "en", "pt"}},
        {"LANGUAGE is switched off by the C locale",
         {"zh_TW", "", "", "C.UTF-8"},
         {"en-US", "en"}},
        {"LANGUAGE without a locale counts for nothing", {"zh_TW", "", "", ""}, {"en-US", "en"}},
        {"unusable names are passed over",
         {"::klingon:zh_HK", "", "", "??"},
         {"zh-HK", "zh"}},
        {"nothing usable at all", {"", "", "", "??"}, {"en-US", "en"}},
    };
    for (const Case& c : cases) {
        // The order is compared as well as the content, because it expresses the user's
        // preference.
        EXPECT_EQ(preferred_language_tags(c.locale), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace brevix::shell
