/*
 * Turns a log file of one JSON object per line into lines that tests can search. StandinLog::read
 * cuts the file at line feeds and hands each piece to StandinLogLine::parse, which runs a small
 * recursive-descent reader over it; a piece that does not parse goes to a separate list and the
 * reading goes on. The reader keeps one position that only moves forward, and a failure is an
 * empty optional passed up to parse. The searches of the log are linear scans in file order.
 */
#include "standin_log.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brevix::e2e {
namespace {

// A reader of one JSON text that gives up (nothing) at the first thing it does not expect.
class JsonReader {
public:
    // Holds a view, not a copy, so the text must outlive the reader. The strings it yields are
    // copies of their own.
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::optional<std::map<std::string, JsonValue>> object() {
        std::map<std::string, JsonValue> fields;
        if (!take('{')) {
            return std::nullopt;
        }
        // The empty object needs its own way out, because the loop below demands a name. For the
        // same reason {"a":1,} fails: after the comma string() finds no quote.
        if (take('}')) {
            return finished() ? std::optional(std::move(fields)) : std::nullopt;
        }
        do {
            auto name = string();
            if (!name || !take(':')) {
                return std::nullopt;
            }
            auto field = value();
            if (!field) {
                return std::nullopt;
            }
            // A repeated name keeps its last value: {"a":1,"a":2} gives 2.
            fields.insert_or_assign(std::move(*name), std::move(*field));
        } while (take(','));
        if (!take('}') || !finished()) {
            return std::nullopt;
        }
        return fields;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    // Moves past the character only on a match, so a caller can try one and then another. Blanks
    // are skipped either way.
    bool take(char wanted) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == wanted) {
            ++at_;
            return true;
        }
        return false;
    }
    // Compares a prefix only: "truex" gives true here and leaves the x, which the next take() in
    // object() then refuses.
    bool take_word(std::string_view word) {
        skip_blanks();
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }
    bool finished() {
        skip_blanks();
        return at_ == text_.size();
    }

    std::optional<JsonValue> value() {
        skip_blanks();
        if (at_ >= text_.size()) {
            return std::nullopt;
        }
        // Only a look ahead: string() and list() take their opening character themselves.
        const char first = text_[at_];
        if (first == '"') {
            auto text = string();
            return text ? std::optional<JsonValue>(std::move(*text)) : std::nullopt;
        }
        if (first == '[') {
            return list();
        }
        if (take_word("true")) {
            return JsonValue(true);
        }
        if (take_word("false")) {
            return JsonValue(false);
        }
        if (take_word("null")) {
            return JsonValue(nullptr);
        }
        // Whatever is left is tried as a number. A nested object ends here too: strtod reads
        // nothing from '{', so the whole line is refused.
        return number();
    }

    // Items must be strings; [1] fails the whole line, while [] gives an empty list.
    std::optional<JsonValue> list() {
        std::vector<std::string> items;
        take('[');
        if (take(']')) {
            return JsonValue(std::move(items));
        }
        do {
            auto item = string();
            if (!item) {
                return std::nullopt;
            }
            items.push_back(std::move(*item));
        } while (take(','));
        if (!take(']')) {
            return std::nullopt;
        }
        return JsonValue(std::move(items));
    }

    std::optional<JsonValue> number() {
        // strtod needs a terminated string, which a view does not promise, hence the copy. A
        // number longer than 40 characters would leave its tail behind, and the line would be
        // refused.
        const std::string rest(text_.substr(at_, 40));
        char* end = nullptr;
        const double parsed = std::strtod(rest.c_str(), &end);
        if (end == rest.c_str()) {
            return std::nullopt;
        }
        // Advances by what strtod used: for 12,"b" that is 2, which leaves the comma for the loop
        // in object().
        at_ += static_cast<std::size_t>(end - rest.c_str());
        return JsonValue(parsed);
    }

    std::optional<unsigned> hex4() {
        if (at_ + 4 > text_.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (int digit = 0; digit < 4; ++digit) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        return value;
    }

    // Example: 0xE9 takes the two-byte branch and gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    // The largest value string() can pass is 0x10FFFF, which fits four bytes.
    static void append_utf8(std::string& out, unsigned code_point) {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    // Bytes outside escapes are copied unchanged, so UTF-8 in the log stays as it was.
    std::optional<std::string> string() {
        if (!take('"')) {
            return std::nullopt;
        }
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return std::nullopt;
            }
            const char escaped = text_[at_++];
            switch (escaped) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) {
                        return std::nullopt;
                    }
                    unsigned code_point = *unit;
                    if (code_point >= 0xD800 && code_point < 0xDC00 &&
                        text_.substr(at_).starts_with("\\u")) {
                        at_ += 2;
                        const auto low = hex4();
                        if (!low || *low < 0xDC00 || *low >= 0xE000) {
                            return std::nullopt;
                        }
                        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    append_utf8(out, code_point);
                    break;
                }
                default: return std::nullopt;
            }
        }
        // The text ran out before the closing quote.
        return std::nullopt;
    }

    std::string_view text_;
    // Never passes text_.size(); substr(at_) relies on that, as it throws beyond the end.
    std::size_t at_ = 0;
};

}  // namespace

std::optional<StandinLogLine> StandinLogLine::parse(std::string_view line) {
    auto fields = JsonReader(line).object();
    if (!fields) {
        return std::nullopt;
    }
    StandinLogLine parsed;
    parsed.fields_ = std::move(*fields);
    parsed.raw_ = std::string(line);
    return parsed;
}

// A missing field and one of another type both give "", so only has() tells them apart.
std::string StandinLogLine::text(const std::string& name) const {
    const auto found = fields_.find(name);
    if (found == fields_.end()) {
        return {};
    }
    const auto* text = std::get_if<std::string>(&found->second);
    return text ? *text : std::string();
}

std::optional<std::int64_t> StandinLogLine::number(const std::string& name) const {
    const auto found = fields_.find(name);
    if (found == fields_.end()) {
        return std::nullopt;
    }
    const auto* value = std::get_if<double>(&found->second);
    // 3.0 counts as whole and gives 3; 3.5 gives nothing, like a field that is not a number.
    if (!value || std::trunc(*value) != *value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

// Only JSON true and false count: 1 or "true" gives nothing.
std::optional<bool> StandinLogLine::flag(const std::string& name) const {
    const auto found = fields_.find(name);
    if (found == fields_.end()) {
        return std::nullopt;
    }
    const auto* value = std::get_if<bool>(&found->second);
    return value ? std::optional(*value) : std::nullopt;
}

// A file that cannot be opened reads as empty and gives an empty log, not an error.
StandinLog StandinLog::read(const std::string& path) {
    StandinLog log;
    std::ifstream file(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (true) {
        const std::size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            break;  // the last line is complete only once its line feed is there
        }
        // A view into `all`; the parsed line and the unreadable list both copy what they keep,
        // since `all` ends with this call.
        std::string_view line(all.data() + start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            if (auto parsed = StandinLogLine::parse(line)) {
                log.lines_.push_back(std::move(*parsed));
            } else {
                log.unreadable_.emplace_back(line);
            }
        }
        start = end + 1;
    }
    return log;
}

// A line without a whole "id" counts as -1, so it never matches an id of 0 or more. The result
// holds copies, independent of the log.
std::vector<StandinLogLine> StandinLog::with_op(std::string_view op,
                                                std::optional<std::int64_t> id) const {
    std::vector<StandinLogLine> found;
    for (const auto& line : lines_) {
        if (line.op() == op && (!id || line.id() == *id)) {
            found.push_back(line);
        }
    }
    return found;
}

// The index is into lines(), so two results can be compared to see which op came first. Blank and
// unreadable lines are not counted, so it is not a line number in the file.
std::optional<std::size_t> StandinLog::first(std::string_view op,
                                             std::optional<std::int64_t> id) const {
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        if (lines_[index].op() == op && (!id || lines_[index].id() == *id)) {
            return index;
        }
    }
    return std::nullopt;
}

std::string StandinLog::describe() const {
    std::ostringstream out;
    for (const auto& line : lines_) {
        out << "  " << line.raw() << "\n";
    }
    // Unreadable lines are listed after all the others, not at their place in the file.
    for (const auto& line : unreadable_) {
        out << "  (unreadable) " << line << "\n";
    }
    return out.str();
}

}  // namespace brevix::e2e
