#pragma once
// Windows that a page of a window opens for itself (window.open(), a link with
// target="_blank"): which requests become a window of the program's own, and where such a
// window goes. Pure, so that both window shells decide alike.

#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace brevix::shell {

enum class NewWindowRequest {
    open_popout,   // a blank page or the window's own origin: a window of ours, related to
                   // the opener, so that window.opener and the returned window object work
    open_outside,  // a web or mail address elsewhere: the default program gets it
    refuse,        // anything else: nothing opens
};

// What becomes of a page's request for a new window showing `target`, asked from a window
// that keeps to the origin of `window_address`. A request with no address (window.open(''))
// is a blank page that its opener writes.
[[nodiscard]] NewWindowRequest decide_new_window(std::string_view target,
                                                 std::string_view window_address);

// A rectangle of the screen in logical pixels.
struct ScreenArea {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// What the request's features asked for (left, top, width, height), in logical pixels;
// none where it said nothing.
struct PopoutFeatures {
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
};

struct PopoutPlacement {
    LogicalSize inner;  // the page's area
    double x = 0;       // the frame's top-left corner
    double y = 0;
    friend bool operator==(const PopoutPlacement&, const PopoutPlacement&) = default;
};

// A pop-out that asks for no size gets this one.
inline constexpr LogicalSize default_popout_size{960, 640};
// Smaller sides are raised to this, as browsers do, so that no page can open a window too
// small to be seen or closed.
inline constexpr double smallest_popout_side = 100;
// How far down and right of its opener a pop-out that asks for no place opens.
inline constexpr double popout_cascade_step = 32;

// The settings of a pop-out labelled `label` opened by a page of the window set up by
// `opener`: the opener's keys, dialogs, downloads, link rule and leave question, in a
// decorated, resizable window of the default pop-out size that opens where its placement puts
// it, never above or below other windows, never maximised, full-screen or off the taskbar.
[[nodiscard]] WindowConfig popout_config(const WindowConfig& opener, std::string label);

// Where a pop-out goes: its inner size as asked (or the default), within the work area
// together with `frame` (what the window manager adds around the inner area); its frame at
// the asked place (a side not given keeps the opener's), or cascaded from the opener's frame
// and taken back to the work area's edge on a side where the cascade would leave it; and in
// every case wholly inside the work area, so that its title bar stays in reach.
[[nodiscard]] PopoutPlacement place_popout(const PopoutFeatures& asked, ScreenArea opener_frame,
                                           ScreenArea work_area, LogicalSize frame);

}  // namespace brevix::shell
