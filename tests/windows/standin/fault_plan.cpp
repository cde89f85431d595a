#include "standin/fault_plan.hpp"

#include <charconv>

namespace brevix::standin {

namespace {

// Empty items are skipped, so "a,,b," gives "a" and "b". The items are views into the text, which
// must outlive them.
std::vector<std::string_view> comma_separated(std::string_view text) {
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty()) {
            items.push_back(item);
        }
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return items;
}

// The whole text must be digits in the given base: "5x", "+5", " 5" and a value too large for
// Number all give nullopt. A leading minus is read for signed types, so callers check the range.
template <class Number>
std::optional<Number> whole_number(std::string_view digits, int base = 10) {
    Number value{};
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> hresult_of(std::string_view text) {
    // Ten characters are the prefix and eight hex digits, the most that fit in 32 bits. A bare
    // "0x" is too short. The prefix is cut off below because from_chars does not accept it.
    if (text.size() < 3 || text.size() > 10 ||
        (text.substr(0, 2) != "0x" && text.substr(0, 2) != "0X")) {
        return std::nullopt;
    }
    return whole_number<std::uint32_t>(text.substr(2), 16);
}

std::optional<Milliseconds> delay_of(std::string_view text) {
    const auto count = whole_number<std::int64_t>(text);
    if (!count || *count < 0) {
        return std::nullopt;
    }
    return Milliseconds(*count);
}

// "render_process12" with prefix "render_process" -> 12 (from 1).
std::optional<int> numbered(std::string_view name, std::string_view prefix) {
    // A name shorter than the prefix is no problem, since substr stops at the end of the text and
    // the comparison then fails.
    if (name.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    const auto number = whole_number<int>(name.substr(prefix.size()));
    if (!number || *number < 1) {
        return std::nullopt;
    }
    return number;
}

std::unexpected<Error> not_understood(std::string_view variable, std::string_view item) {
    return fail(std::string(variable) + ": cannot read \"" + std::string(item) + "\"");
}

}  // namespace

Result<FaultPlan> parse_fault_plan(std::string_view text) {
    constexpr std::string_view variable = "BREVIX_STANDIN_FAIL";
    FaultPlan plan;
    for (const std::string_view item : comma_separated(text)) {
        if (const std::size_t equals = item.find('='); equals != std::string_view::npos) {
            const std::string_view name = item.substr(0, equals);
            const auto result = hresult_of(item.substr(equals + 1));
            if (!result) {
                return not_understood(variable, item);
            }
            if (name == "environment_call") {
                plan.environment_call = *result;
            } else if (name == "environment_handler") {
                plan.environment_handler = *result;
            } else if (const auto controller = numbered(name, "controller")) {
                plan.controller_failures[*controller] = *result;
            } else {
                return not_understood(variable, item);
            }
            continue;
        }
        if (item == "stay_silent") {
            plan.stay_without_completion = true;
            continue;
        }
        const std::size_t at = item.find('@');
        const auto delay =
            at == std::string_view::npos ? std::nullopt : delay_of(item.substr(at + 1));
        if (!delay) {
            return not_understood(variable, item);
        }
        const std::string_view name = item.substr(0, at);
        if (name == "browser_process" || name == "browser_process_once") {
            plan.browser_process_exit = *delay;
            plan.browser_process_exits_once = name == "browser_process_once";
        } else if (name == "linger") {
            plan.linger = *delay;
        } else if (const auto controller = numbered(name, "render_process")) {
            plan.render_process_exits[*controller] = *delay;
        } else {
            return not_understood(variable, item);
        }
    }
    return plan;
}

Result<std::vector<PlannedAction>> parse_actions(std::string_view text) {
    constexpr std::string_view variable = "BREVIX_STANDIN_ACT";
    std::vector<PlannedAction> actions;
    for (const std::string_view item : comma_separated(text)) {
        const std::size_t equals = item.find('=');
        const std::size_t at = item.rfind('@');
        if (equals == std::string_view::npos || at == std::string_view::npos || at <= equals + 1) {
            return not_understood(variable, item);
        }
        const std::string_view name = item.substr(0, equals);
        const auto delay = delay_of(item.substr(at + 1));
        PlannedAction action;
        std::optional<int> controller;
        if ((controller = numbered(name, "new_window"))) {
            action.kind = ActionKind::new_window;
        } else if ((controller = numbered(name, "drop"))) {
            action.kind = ActionKind::drop;
        } else if ((controller = numbered(name, "unsaved"))) {
            action.kind = ActionKind::unsaved;
        } else if ((controller = numbered(name, "web_message"))) {
            action.kind = ActionKind::web_message;
        } else if ((controller = numbered(name, "navigate"))) {
            action.kind = ActionKind::navigate;
        } else if ((controller = numbered(name, "process_exit")) &&
                   item.substr(equals + 1, at - equals - 1) == "render") {
            action.kind = ActionKind::process_exit;
        } else {
            controller.reset();
        }
        if (!controller || !delay) {
            return not_understood(variable, item);
        }
        action.controller = *controller;
        action.argument = std::string(item.substr(equals + 1, at - equals - 1));
        action.delay = *delay;
        actions.push_back(std::move(action));
    }
    return actions;
}

}  // namespace brevix::standin
