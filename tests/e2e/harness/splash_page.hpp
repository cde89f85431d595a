#pragma once
// What the splash window's page shows, told apart by its colours alone: the loading page
// with its mark, spinner and hint, or a message block in their place.

#include <string>

#include "x11_inspect.hpp"

namespace brevix::e2e {

inline constexpr Size splash_window_size{420, 280};
inline constexpr Rgb splash_background = Rgb::from_hex(0x1e293b);
inline constexpr Rgb splash_light = Rgb::from_hex(0xfaf7f0);
inline constexpr int splash_mark_side = 72;

struct SplashPageLook {
    bool background_at_corners = false;
    Region largest_light;       // the mark, while the loading page shows
    int dark_inside_light = 0;  // the mark's letter: page-coloured pixels inside its box
    int light_pixels = 0;       // text is drawn in the light colour too

    // The mark is there: a light square of about its size, mostly filled, with its letter
    // cut out in the page's colour.
    [[nodiscard]] bool shows_loading_page() const;
    // Light text, but no light shape anywhere near the mark's size.
    [[nodiscard]] bool shows_message_only() const;
    [[nodiscard]] std::string describe() const;
};

[[nodiscard]] SplashPageLook look_at_splash_page(const Image& image);

}  // namespace brevix::e2e
