#pragma once
// A Windows command line from a program and its arguments, quoted so that the C runtime's
// parser (and CommandLineToArgvW) gives the program exactly these arguments back. Pure, and
// the same for narrow (UTF-8) and wide text: every character that matters is ASCII.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::platform {

// One argument. Left as it is when it has no blank, tab, line break or quote and is not
// empty; otherwise in quotes, with each quote escaped by a backslash and every run of
// backslashes doubled where it comes before a quote (the closing one included).
template <class Char>
std::basic_string<Char> quote_command_line_argument(std::basic_string_view<Char> argument) {
    static constexpr std::array<Char, 5> special_characters{Char(' '), Char('\t'), Char('\n'),
                                                            Char('\v'), Char('"')};
    const std::basic_string_view<Char> specials(special_characters.data(),
                                                special_characters.size());
    if (!argument.empty() && argument.find_first_of(specials) == argument.npos) {
        return std::basic_string<Char>(argument);
    }
    std::basic_string<Char> quoted(1, Char('"'));
    std::size_t backslashes = 0;
    for (const Char character : argument) {
        if (character == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (character == Char('"')) {
            quoted.append(backslashes * 2 + 1, Char('\\'));
        } else {
            quoted.append(backslashes, Char('\\'));
        }
        backslashes = 0;
        quoted += character;
    }
    quoted.append(backslashes * 2, Char('\\'));
    quoted += Char('"');
    return quoted;
}

// The whole command line. The program name is always quoted: the runtime reads the first
// word by simpler rules (no backslash escapes; quotes only group), and a file name holds no
// quote, so plain quotes around it are exact.
template <class Char>
std::basic_string<Char> windows_command_line(
    std::basic_string_view<Char> program, const std::vector<std::basic_string<Char>>& arguments) {
    std::basic_string<Char> line(1, Char('"'));
    line += program;
    line += Char('"');
    for (const auto& argument : arguments) {
        line += Char(' ');
        line += quote_command_line_argument(std::basic_string_view<Char>(argument));
    }
    return line;
}

}  // namespace brevix::platform
