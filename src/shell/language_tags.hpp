#pragma once
// The languages a web view asks pages for (Accept-Language, navigator.languages), taken from
// the user's locale as the desktop's own programs read it.

#include <string>
#include <string_view>
#include <vector>

namespace brevix::shell {

// The locale variables that choose the language of messages, as the environment gives them;
// an unset variable is empty.
struct LocaleVariables {
    std::string_view language;     // LANGUAGE: a colon-separated list of locale names
    std::string_view lc_all;       // LC_ALL
    std::string_view lc_messages;  // LC_MESSAGES
    std::string_view lang;         // LANG
};

// The language tag (BCP 47) for a locale name such as "zh_TW.UTF-8" or "sr_RS@latin":
// "zh-TW", "sr-Latn-RS". "C" and "POSIX" (with any codeset) are "en-US". Empty for a name
// that no tag can be made of.
[[nodiscard]] std::string language_tag_for_locale(std::string_view locale);

// The tags in the order of preference, each once, never empty: the messages locale is the
// first of LC_ALL, LC_MESSAGES and LANG that is set; LANGUAGE's list comes before it unless
// that locale is C or POSIX, which switch the list off as they do for every program. A
// regional tag is followed by its language alone ("zh-TW", "zh"), which servers that know
// only the language understand. Nothing usable gives "en-US", "en".
[[nodiscard]] std::vector<std::string> preferred_language_tags(const LocaleVariables& locale);

}  // namespace brevix::shell
