/*
 * Turns the user's locale names into language tags for web requests. The messages locale is picked
 * first, since it decides whether the LANGUAGE list counts at all; the names then become tags in
 * order of preference, and a second pass drops repeats and puts bare languages after regional
 * tags. A name that cannot be converted travels as an empty string until that second pass skips
 * it.
 */
#include "shell/language_tags.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace brevix::shell {

namespace {

constexpr std::string_view neutral_tag = "en-US";

// Empty text fails here, though the standard algorithm alone would accept it.
bool all_of(std::string_view text, int (*predicate)(int)) {
    return !text.empty() && std::ranges::all_of(text, [predicate](char c) {
        // The character functions are undefined for negative values, which a plain char above
        // ASCII can have.
        return predicate(static_cast<unsigned char>(c)) != 0;
    });
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string raised(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// The scripts that locale modifiers name; other modifiers (@euro) say nothing of the language.
std::string_view script_of_modifier(std::string_view modifier) {
    static constexpr auto scripts = std::to_array<std::pair<std::string_view, std::string_view>>({
        {"latin", "Latn"},
        {"cyrillic", "Cyrl"},
        {"devanagari", "Deva"},
        {"arabic", "Arab"},
    });
    const std::string name = lowered(modifier);
    for (const auto& [known, script] : scripts) {
        if (name == known) {
            return script;
        }
    }
    return {};
}

bool is_neutral_locale(std::string_view locale) {
    // Without a codeset or modifier the search gives npos, and substr then keeps the whole name.
    // "C.UTF-8" is cut to "C"; the comparison is case-sensitive.
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    return name == "C" || name == "POSIX";
}

// "zh-TW" -> "zh"; empty for a tag of the language alone.
std::string_view language_of(std::string_view tag) {
    const auto dash = tag.find('-');
    return dash == std::string_view::npos ? std::string_view() : tag.substr(0, dash);
}

void add_once(std::vector<std::string>& tags, std::string_view tag) {
    if (!tag.empty() && std::ranges::find(tags, tag) == tags.end()) {
        tags.emplace_back(tag);
    }
}

}  // namespace

std::string language_tag_for_locale(std::string_view locale) {
    if (is_neutral_locale(locale)) {
        return std::string(neutral_tag);
    }
    std::string_view modifier;
    // The modifier comes last in a locale name, so it is cut off before the codeset:
    // "sr_RS.UTF-8@latin" leaves "latin" and "sr_RS.UTF-8", then "sr_RS", and ends as
    // "sr-Latn-RS".
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    locale = locale.substr(0, locale.find('.'));
    const auto underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
    if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha)) {
        return {};
    }
    // An empty territory is valid, so "de" and "de_" both give "de". Three digits are a region
    // too: "es_419" gives "es-419".
    const bool territory_valid = territory.empty() ||
                                 (territory.size() == 2 && all_of(territory, std::isalpha)) ||
                                 (territory.size() == 3 && all_of(territory, std::isdigit));
    if (!territory_valid) {
        return {};
    }
    std::string tag = lowered(language);
    if (const std::string_view script = script_of_modifier(modifier); !script.empty()) {
        tag += '-';
        tag += script;
    }
    if (!territory.empty()) {
        tag += '-';
        tag += raised(territory);
    }
    return tag;
}

std::vector<std::string> preferred_language_tags(const LocaleVariables& locale) {
    std::string_view messages_locale = locale.lc_all;
    // An empty variable counts as unset, and the first one with a value stays.
    for (const std::string_view next : {locale.lc_messages, locale.lang}) {
        if (messages_locale.empty()) {
            messages_locale = next;
        }
    }
    std::vector<std::string> explicit_tags;
    if (!messages_locale.empty() && !is_neutral_locale(messages_locale)) {
        std::string_view list = locale.language;
        while (!list.empty()) {
            const auto colon = list.find(':');
            // Empty entries, as in "de::fr", and unusable names add an empty string, which
            // add_once later ignores.
            explicit_tags.push_back(language_tag_for_locale(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    explicit_tags.push_back(messages_locale.empty() ? std::string(neutral_tag)
                                                    : language_tag_for_locale(messages_locale));

    std::vector<std::string> tags;
    for (std::size_t index = 0; index < explicit_tags.size(); ++index) {
        const std::string& tag = explicit_tags[index];
        add_once(tags, tag);
        // The language alone, unless the user placed it further down the list themselves.
        const std::string_view language = language_of(tag);
        // With LANGUAGE "zh_TW:en:zh" and LANG "de_DE", "zh" is found further down and not added
        // early, giving zh-TW, en, zh, de-DE, de. The language is a view into explicit_tags, which
        // must not change during this loop.
        if (std::find(explicit_tags.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                      explicit_tags.end(), language) == explicit_tags.end()) {
            add_once(tags, language);
        }
    }
    // Reached when no name gave a tag, for example when LANG is "x" and LANGUAGE is empty.
    if (tags.empty()) {
        tags = {std::string(neutral_tag), std::string(language_of(neutral_tag))};
    }
    return tags;
}

}  // namespace brevix::shell
