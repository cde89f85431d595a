#pragma once
// The log that the stand-in web-view runtime writes: one JSON object per line, each with an
// "op". Only what these tests read is kept: strings, numbers, booleans, lists of strings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brevix::e2e {

using JsonValue = std::variant<std::nullptr_t, bool, double, std::string, std::vector<std::string>>;

class StandinLogLine {
public:
    // Nothing when the line is not one flat JSON object.
    static std::optional<StandinLogLine> parse(std::string_view line);

    [[nodiscard]] std::string op() const { return text("op"); }
    // The field as text ("" when absent or not a string).
    [[nodiscard]] std::string text(const std::string& name) const;
    // The field as a whole number, when it is one.
    [[nodiscard]] std::optional<std::int64_t> number(const std::string& name) const;
    [[nodiscard]] std::optional<bool> flag(const std::string& name) const;
    [[nodiscard]] bool has(const std::string& name) const { return fields_.contains(name); }
    // The per-web-view number ("id"), or -1.
    [[nodiscard]] std::int64_t id() const { return number("id").value_or(-1); }
    // The line as it was written, for failure messages.
    [[nodiscard]] const std::string& raw() const { return raw_; }

private:
    std::map<std::string, JsonValue> fields_;
    std::string raw_;
};

class StandinLog {
public:
    // Every well-formed line of the file; a line still being written is left out.
    static StandinLog read(const std::string& path);

    [[nodiscard]] const std::vector<StandinLogLine>& lines() const { return lines_; }
    // Lines with this op (and this web-view number, when one is given).
    [[nodiscard]] std::vector<StandinLogLine> with_op(std::string_view op,
                                                      std::optional<std::int64_t> id = {}) const;
    // The position of the first line with this op (and number), or nothing.
    [[nodiscard]] std::optional<std::size_t> first(std::string_view op,
                                                   std::optional<std::int64_t> id = {}) const;
    // The whole log, one line each, for failure messages.
    [[nodiscard]] std::string describe() const;
    // Lines that came in the file but were not objects.
    [[nodiscard]] const std::vector<std::string>& unreadable() const { return unreadable_; }

private:
    std::vector<StandinLogLine> lines_;
    std::vector<std::string> unreadable_;
};

}  // namespace brevix::e2e
