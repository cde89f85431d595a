/*
 * Judges a picture of the splash window by counting pixels close to two colours.
 * look_at_splash_page() measures once and fills a SplashPageLook; the two shows_ methods and
 * describe() only read those numbers and need no image. Both shows_ methods want the page colour
 * in all four corners, and their size limits for the light region do not overlap, so they cannot
 * both be true.
 */
#include "splash_page.hpp"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace brevix::e2e {
namespace {

// The page is painted without dithering on a 24-bit screen; the slack is for antialiasing.
constexpr int colour_tolerance = 8;

}  // namespace

bool SplashPageLook::shows_loading_page() const {
    const Rect& box = largest_light.bounds;
    // With a side of 72, width and height may be 66 to 78, and at least 5184 * 6 / 10 = 3110
    // pixels must be light.
    return background_at_corners && std::abs(box.width - splash_mark_side) <= 6 &&
           std::abs(box.height - splash_mark_side) <= 6 &&
           largest_light.pixel_count >= splash_mark_side * splash_mark_side * 6 / 10 &&
           dark_inside_light >= 80;
}

bool SplashPageLook::shows_message_only() const {
    // The largest light region must stay under 36 pixels each way, which single letters do and the
    // mark does not.
    return background_at_corners && largest_light.bounds.width < splash_mark_side / 2 &&
           largest_light.bounds.height < splash_mark_side / 2 && light_pixels >= 40;
}

std::string SplashPageLook::describe() const {
    std::ostringstream out;
    out << "background at corners: " << background_at_corners << ", largest light region: ";
    PrintTo(largest_light.bounds, &out);
    out << " (" << largest_light.pixel_count
        << " px), page-coloured inside it: " << dark_inside_light
        << ", light pixels: " << light_pixels;
    return out.str();
}

SplashPageLook look_at_splash_page(const Image& image) {
    SplashPageLook look;
    const int right = image.width() - 4;
    const int bottom = image.height() - 4;
    // An image of 8 pixels or less either way fails here, and the && in the loop then skips
    // reading its corners.
    look.background_at_corners = right > 4 && bottom > 4;
    for (const auto& [x, y] :
         {std::pair{3, 3}, std::pair{right, 3}, std::pair{3, bottom}, std::pair{right, bottom}}) {
        look.background_at_corners =
            look.background_at_corners && image.at(x, y).near(splash_background, 2);
    }
    look.largest_light = largest_region_of(image, splash_light, colour_tolerance);
    const Rect& box = look.largest_light.bounds;
    for (int y = box.y; y < box.y + box.height; ++y) {
        for (int x = box.x; x < box.x + box.width; ++x) {
            look.dark_inside_light += image.at(x, y).near(splash_background, colour_tolerance);
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            look.light_pixels += image.at(x, y).near(splash_light, colour_tolerance);
        }
    }
    return look;
}

}  // namespace brevix::e2e
