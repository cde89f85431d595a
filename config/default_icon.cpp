#include <array>
#include <cstdint>
#include <string_view>

#include "builtin_config.hpp"

namespace brevix {
namespace {

constexpr int icon_side = 32;

struct Rgba {
    std::uint8_t red, green, blue, alpha;
};
constexpr Rgba transparent{0, 0, 0, 0};
constexpr Rgba slate{30, 41, 59, 255};          // the loading page's background
constexpr Rgba near_white{250, 247, 240, 255};  // the loading page's text colour

// The tile covers pixels 2 to 29 in both directions, leaving a margin so that the rounded
// corners do not touch the icon's edge when the system scales it down.
constexpr int tile_first = 2;
constexpr int tile_end = 30;  // one past the last pixel
constexpr int corner_radius = 6;

// The product's initial, one character per pixel.
constexpr auto glyph = std::to_array<std::string_view>({
    "#########...",
    "##########..",
    "###....####.",
    "###.....###.",
    "###.....###.",
    "###....####.",
    "##########..",
    "###########.",
    "###.....####",
    "###......###",
    "###......###",
    "###......###",
    "###......###",
    "###.....####",
    "###########.",
    "##########..",
});
constexpr int glyph_width = 12;
constexpr int glyph_height = static_cast<int>(glyph.size());
constexpr int glyph_left = (icon_side - glyph_width) / 2;
constexpr int glyph_top = (icon_side - glyph_height) / 2;

constexpr bool glyph_is_rectangular() {
    for (const auto row : glyph) {
        if (row.size() != glyph_width) {
            return false;
        }
    }
    return true;
}
static_assert(glyph_is_rectangular());

// Distance from the tile's inner rectangle, whose corners are the centres of the corner arcs;
// worked in half pixels so that each pixel is judged at its centre with integers only.
constexpr int outside_by(int doubled_centre, int first, int end) {
    if (doubled_centre < 2 * first) {
        return 2 * first - doubled_centre;
    }
    if (doubled_centre > 2 * end) {
        return doubled_centre - 2 * end;
    }
    return 0;
}

constexpr bool in_tile(int x, int y) {
    if (x < tile_first || x >= tile_end || y < tile_first || y >= tile_end) {
        return false;
    }
    const int dx = outside_by(2 * x + 1, tile_first + corner_radius, tile_end - corner_radius);
    const int dy = outside_by(2 * y + 1, tile_first + corner_radius, tile_end - corner_radius);
    return dx * dx + dy * dy <= (2 * corner_radius) * (2 * corner_radius);
}

constexpr bool in_glyph(int x, int y) {
    const int column = x - glyph_left;
    const int row = y - glyph_top;
    return column >= 0 && column < glyph_width && row >= 0 && row < glyph_height &&
           glyph[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '#';
}

constexpr Rgba pixel_at(int x, int y) {
    if (!in_tile(x, y)) {
        return transparent;
    }
    return in_glyph(x, y) ? near_white : slate;
}

constexpr auto make_icon() {
    std::array<std::uint8_t, std::size_t{icon_side} * icon_side * 4> pixels{};
    std::size_t at = 0;
    for (int y = 0; y < icon_side; ++y) {
        for (int x = 0; x < icon_side; ++x) {
            const Rgba pixel = pixel_at(x, y);
            pixels[at++] = pixel.red;
            pixels[at++] = pixel.green;
            pixels[at++] = pixel.blue;
            pixels[at++] = pixel.alpha;
        }
    }
    return pixels;
}

constexpr auto icon_pixels = make_icon();
static_assert(icon_pixels.size() == 4096);

}  // namespace

shell::RgbaImage default_window_icon() {
    return {.width = icon_side, .height = icon_side, .pixels = icon_pixels};
}

}  // namespace brevix
