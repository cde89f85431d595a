#include "shell/drawing_mode.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace brevix::shell {

namespace {

// The engine takes a switch as on when it is set to anything but "0", the empty text included.
bool engine_switch_on(const std::optional<std::string>& value) {
    return value && *value != "0";
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// Mesa's boolean switches: 1, true, y and yes (in any case) are on; anything else leaves its
// default, which for the software path is off.
bool mesa_switch_on(const std::optional<std::string>& value) {
    if (!value) {
        return false;
    }
    return *value == "1" || equals_ignoring_case(*value, "true") ||
           equals_ignoring_case(*value, "y") || equals_ignoring_case(*value, "yes");
}

}  // namespace

bool is_software_render_driver(std::string_view driver) {
    // vgem: memory shared between processes, no rendering; vkms: a display made of memory.
    constexpr std::array<std::string_view, 2> software_drivers{"vgem", "vkms"};
    return std::ranges::find(software_drivers, driver) != software_drivers.end();
}

DrawingDecision decide_drawing(const DrawingFacts& facts) {
    if (facts.engine_software) {
        // The user's own word: off is software already, "0" asks for compositing.
        return {engine_switch_on(facts.engine_software) ? DrawingMode::software
                                                        : DrawingMode::composited,
                false};
    }
    if (engine_switch_on(facts.engine_compositing)) {
        return {DrawingMode::composited, false};
    }
    const bool no_gpu =
        mesa_switch_on(facts.mesa_software) ||
        std::ranges::all_of(facts.render_node_drivers, [](const std::string& driver) {
            return is_software_render_driver(driver);
        });
    if (no_gpu) {
        return {DrawingMode::software, true};
    }
    return {DrawingMode::composited, false};
}

}  // namespace brevix::shell
