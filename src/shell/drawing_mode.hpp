#pragma once
// How the web views draw on a machine: on the GPU where there is one, on the CPU where the
// only GL is a software rasteriser. Decided once per run, before the first web view, from
// what the machine and the user say; the platform's probe gathers the facts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevix::shell {

enum class DrawingMode {
    // Every web view draws in software and the shell's own process sets up no GL: compositing
    // through a software rasteriser costs a GL context, a rasteriser thread per core and a
    // trip through it for every frame, and gains nothing.
    software,
    // The engine's default: a window that allows it composites on the GPU.
    composited,
};

// The engine's switch that keeps the whole process, and the web processes it starts, out of
// compositing; set by the shell only when the user has not set it.
inline constexpr std::string_view engine_software_switch = "WEBKIT_DISABLE_COMPOSITING_MODE";
// The engine's switch that asks for compositing even where the engine would not composite.
inline constexpr std::string_view engine_compositing_switch = "WEBKIT_FORCE_COMPOSITING_MODE";
// Mesa's own switch for its software path, which its user may set for every program.
inline constexpr std::string_view mesa_software_switch = "LIBGL_ALWAYS_SOFTWARE";

struct DrawingFacts {
    // The kernel driver of each GPU render node this user may open ("" where the system does
    // not name it).
    std::vector<std::string> render_node_drivers;
    // The switches above as the user's environment has them; nothing when unset.
    std::optional<std::string> engine_software;
    std::optional<std::string> engine_compositing;
    std::optional<std::string> mesa_software;
};

struct DrawingDecision {
    DrawingMode mode = DrawingMode::composited;
    // Whether the shell turns the engine's compositing off for the process before the first
    // web view: in software mode, unless the user's own switch already says so.
    bool sets_engine_software_switch = false;
};

// The drawing mode for this run. The user's own engine switches keep the meaning the engine
// gives them (set to anything but "0" is on, and turning compositing off wins); then Mesa's
// software switch, as Mesa reads it; then the machine: no render node, or only those of
// drivers that render on the CPU themselves, is software.
[[nodiscard]] DrawingDecision decide_drawing(const DrawingFacts& facts);

// Whether a kernel DRM driver's render node renders on the CPU (a virtual device without a
// GPU behind it), so that GL through it is a software rasteriser.
[[nodiscard]] bool is_software_render_driver(std::string_view driver);

}  // namespace brevix::shell
