#include "shell/download_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "text/utf8.hpp"

namespace brevix::shell {

namespace {

// Most file systems take no more bytes in one name.
constexpr std::size_t usual_name_limit = 255;
// Room for at least a few characters of a name beside its number.
constexpr std::size_t shortest_limit = 16;
// A longer "extension" is more likely a sentence with a dot in it; it may be cut like the rest.
constexpr std::size_t longest_kept_extension = 32;
constexpr int highest_number = 9999;
constexpr std::string_view fallback_name = "download";

bool is_forbidden_character(std::string_view character) {
    if (character.size() == 1) {
        const auto byte = static_cast<unsigned char>(character.front());
        // Control characters, and what Windows file systems refuse in a name.
        return byte < 0x20 || byte == 0x7f ||
               std::string_view("<>:\"|?*").find(character.front()) != std::string_view::npos;
    }
    // C1 controls, and the direction overrides that make "evil\u202Efdp.exe" read as a PDF.
    static constexpr auto invisible = std::to_array<std::string_view>({
        "\u202a",
        "\u202b",
        "\u202c",
        "\u202d",
        "\u202e",
        "\u2066",
        "\u2067",
        "\u2068",
        "\u2069",
    });
    if (character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xc2 &&
        static_cast<unsigned char>(character[1]) < 0xa0) {
        return true;
    }
    return std::ranges::find(invisible, character) != invisible.end();
}

std::string without_unsafe_characters(std::string_view text) {
    std::string clean;
    while (!text.empty()) {
        const utf8::Sequence sequence = utf8::first_sequence(text);
        const std::string_view character = text.substr(0, sequence.length);
        text.remove_prefix(sequence.length);
        if (!sequence.well_formed) {
            clean += '_';
        } else if (is_forbidden_character(character)) {
            if (character.size() == 1 && static_cast<unsigned char>(character.front()) >= 0x20) {
                clean += '_';  // a printable character: keep its place visible
            }
        } else {
            clean += character;
        }
    }
    return clean;
}

std::string_view trimmed(std::string_view name) {
    const auto first = name.find_first_not_of(". \t");
    if (first == std::string_view::npos) {
        return {};
    }
    name.remove_prefix(first);
    // Windows drops trailing dots and blanks, which would make "a.exe." an executable.
    return name.substr(0, name.find_last_not_of(". \t") + 1);
}

bool is_reserved_device_name(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    std::ranges::transform(stem, stem.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

struct SplitName {
    std::string_view stem;
    std::string_view extension;  // with its dot, or empty
};

SplitName split_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > longest_kept_extension) {
        return {name, {}};
    }
    return {name.substr(0, dot), name.substr(dot)};
}

// The longest start of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view cut_to(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string with_suffix(std::string_view name, std::string_view suffix, std::size_t longest_name) {
    SplitName parts = split_extension(name);
    if (parts.extension.size() + suffix.size() >= longest_name) {
        parts = {name, {}};  // no room to keep the extension: cut the whole name
    }
    const std::size_t room = longest_name - std::min(longest_name, parts.extension.size() + suffix.size());
    std::string result(cut_to(parts.stem, room));
    result += suffix;
    result += parts.extension;
    return result;
}

}  // namespace

std::string safe_download_name(std::string_view suggested, std::size_t longest_name) {
    const auto separator = suggested.find_last_of("/\\");
    if (separator != std::string_view::npos) {
        suggested.remove_prefix(separator + 1);
    }
    const std::string clean = without_unsafe_characters(suggested);
    std::string name(trimmed(clean));
    if (name.empty()) {
        return std::string(fallback_name);
    }
    if (is_reserved_device_name(name)) {
        name.insert(name.begin(), '_');
    }
    return with_suffix(name, "", longest_name);
}

std::string numbered_download_name(std::string_view name, int number, std::size_t longest_name) {
    return with_suffix(name, " (" + std::to_string(number) + ")", longest_name);
}

std::size_t longest_download_name(long file_system_limit, std::string_view partial_suffix) {
    const std::size_t limit =
        file_system_limit > 0 ? static_cast<std::size_t>(file_system_limit) : usual_name_limit;
    // A file system that takes fewer bytes fails such downloads, but says so itself.
    return std::max(shortest_limit, std::min(limit, usual_name_limit) -
                                        std::min(limit, partial_suffix.size()));
}

Result<std::filesystem::path> choose_download_path(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& taken, std::size_t longest_name) {
    const std::string name = safe_download_name(suggested, longest_name);
    for (int number = 0; number <= highest_number; ++number) {
        auto candidate =
            folder / (number == 0 ? name : numbered_download_name(name, number, longest_name));
        if (!taken(candidate)) {
            return candidate;
        }
    }
    return fail("every name for \"" + name + "\" in " + folder.string() + " is taken");
}

}  // namespace brevix::shell
