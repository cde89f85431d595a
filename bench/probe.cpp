// The benchmark's eyes: watches an X display from outside the measured programs and reports
// when their windows appear and paint, as CLOCK_MONOTONIC nanoseconds that the measuring
// script compares with its own clock. It polls, as a user's eye would see it: a window
// counts as painted when its pixels show the page, not when the program says it has drawn.
//
//   brevix-probe splash [--timeout-ms N]
//       Waits for a viewable 420x280 client window, then for the loading page in it (the
//       slate background with the light mark). Prints a JSON object: window, mapped_ns,
//       painted_ns.
//   brevix-probe page --width W --height H --colour RRGGBB [--timeout-ms N]
//       Waits for a viewable WxH client window whose lower right area shows the colour.
//       Prints window, mapped_ns, painted_ns.
//   brevix-probe fps --window ID [--seconds S]
//       Counts the changes of the splash spinner's area over S seconds (default 2). Prints
//       fps and the number of grabs.
//   brevix-probe wm [--timeout-ms N]
//       Waits until a window manager runs (_NET_SUPPORTING_WM_CHECK on the root window).
//   brevix-probe close --window ID
//       Asks the window manager to close the window, as its close button would. Prints
//       requested_ns, taken just before the request is sent.
//
// Exit status 0 on success, 1 when the awaited window or page did not come in time, 2 on a
// wrong command line or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto poll_interval = 10ms;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    [[nodiscard]] bool near(Rgb other, int tolerance) const {
        return std::abs(red - other.red) <= tolerance &&
               std::abs(green - other.green) <= tolerance &&
               std::abs(blue - other.blue) <= tolerance;
    }
};

Rgb from_hex(unsigned long rrggbb) {
    return Rgb{static_cast<int>((rrggbb >> 16) & 0xFF), static_cast<int>((rrggbb >> 8) & 0xFF),
               static_cast<int>(rrggbb & 0xFF)};
}

// The loading page's colours.
const Rgb slate = from_hex(0x1e293b);
const Rgb light = from_hex(0xfaf7f0);
constexpr int colour_tolerance = 6;

// Errors of single requests (a window destroyed between the listing and the request) must
// not end the probe; the request's result is simply empty.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

struct Grab {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows from the top
    [[nodiscard]] Rgb at(int x, int y) const {
        return from_hex(pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)]);
    }
};

std::optional<Grab> grab(Display* display, Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return std::nullopt;
    }
    Grab result{width, height, {}};
    result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            result.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(column)] =
                static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return result;
}

std::vector<Window> client_windows(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    std::vector<Window> windows;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            windows.assign(ids, ids + count);
        }
        XFree(data);
    }
    return windows;
}

// A viewable client window of that inner size, if there is one.
std::optional<Window> viewable_window_of_size(Display* display, int width, int height) {
    for (const Window window : client_windows(display)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width == width &&
            attributes.height == height) {
            return window;
        }
    }
    return std::nullopt;
}

struct Counts {
    long slate = 0;
    long light = 0;
    long total = 0;
};

Counts count_page_colours(const Grab& image) {
    Counts counts;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb pixel = image.at(x, y);
            counts.slate += pixel.near(slate, colour_tolerance) ? 1 : 0;
            counts.light += pixel.near(light, colour_tolerance) ? 1 : 0;
            ++counts.total;
        }
    }
    return counts;
}

// The background covers most of the window and the mark (72x72 less its letter) is there.
bool shows_loading_page(const Grab& image) {
    const Counts counts = count_page_colours(image);
    constexpr long least_mark_pixels = 2500;
    return counts.slate * 2 > counts.total && counts.light >= least_mark_pixels;
}

struct Watch {
    Window window = 0;
    long long mapped_ns = 0;
    long long painted_ns = 0;
};

template <class Painted>
std::optional<Watch> await_window(Display* display, int width, int height,
                                  std::chrono::milliseconds timeout, Painted painted) {
    const auto give_up = Clock::now() + timeout;
    Watch watch;
    while (Clock::now() < give_up) {
        const auto round = Clock::now();
        if (watch.window == 0) {
            if (const auto found = viewable_window_of_size(display, width, height)) {
                watch.window = *found;
                watch.mapped_ns = now_ns();
            }
        }
        if (watch.window != 0) {
            const long long seen_ns = now_ns();
            if (painted(display, watch.window)) {
                watch.painted_ns = seen_ns;
                return watch;
            }
        }
        std::this_thread::sleep_until(round + poll_interval);
    }
    return std::nullopt;
}

void print_watch(const Watch& watch) {
    std::printf("{\"window\": %lu, \"mapped_ns\": %lld, \"painted_ns\": %lld}\n", watch.window,
                watch.mapped_ns, watch.painted_ns);
}

// The spinner sits under the mark: find the mark (the light square) and take a box under it
// that holds the spinner's ring (26 px plus a 3 px border) and a margin, but not the hint.
std::optional<XRectangle> spinner_box(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return std::nullopt;
    }
    const auto image = grab(display, window, 0, 0, attributes.width, attributes.height);
    if (!image) {
        return std::nullopt;
    }
    int left = image->width;
    int right = -1;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            if (image->at(x, y).near(light, colour_tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    // The mark is the topmost light shape and the widest: the spinner's solid arc is narrower
    // and the hint, drawn at reduced opacity, is never this light. The mark is square, so its
    // height is its width.
    int top = image->height;
    for (int y = 0; y < image->height && top == image->height; ++y) {
        for (int x = left; x <= right; ++x) {
            if (image->at(x, y).near(light, colour_tolerance)) {
                top = y;
                break;
            }
        }
    }
    const int mark_bottom = top + (right - left);
    const int centre = (left + right) / 2;
    constexpr int half_side = 22;
    constexpr int gap_below_mark = 8;
    XRectangle box{};
    box.x = static_cast<short>(centre - half_side);
    box.y = static_cast<short>(mark_bottom + gap_below_mark);
    box.width = 2 * half_side;
    box.height = 2 * half_side;
    if (box.x < 0 || box.y + box.height > image->height) {
        return std::nullopt;
    }
    return box;
}

int measure_fps(Display* display, Window window, double seconds) {
    const auto box = spinner_box(display, window);
    if (!box) {
        std::fputs("brevix-probe: no spinner found in the window\n", stderr);
        return 1;
    }
    const auto started = Clock::now();
    const auto end = started + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seconds));
    std::vector<std::uint32_t> previous;
    long changes = 0;
    long grabs = 0;
    while (Clock::now() < end) {
        const auto image = grab(display, window, box->x, box->y, box->width, box->height);
        if (!image) {
            std::fputs("brevix-probe: the window went away\n", stderr);
            return 1;
        }
        ++grabs;
        if (!previous.empty() && image->pixels != previous) {
            ++changes;
        }
        previous = image->pixels;
        // Well above 60 grabs a second, and yet no busy loop competing with the program.
        std::this_thread::sleep_for(2ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("{\"fps\": %.1f, \"grabs\": %ld}\n", static_cast<double>(changes) / elapsed, grabs);
    return 0;
}

bool window_manager_runs(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool found =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager or user tool, like a click on a close button
    const long long requested = now_ns();
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    std::printf("{\"requested_ns\": %lld}\n", requested);
}

int usage() {
    std::fputs(
        "usage: brevix-probe splash [--timeout-ms N]\n"
        "       brevix-probe page --width W --height H --colour RRGGBB [--timeout-ms N]\n"
        "       brevix-probe fps --window ID [--seconds S]\n"
        "       brevix-probe wm [--timeout-ms N]\n"
        "       brevix-probe close --window ID\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) {
            return usage();
        }
        options[argv[i] + 2] = argv[i + 1];
    }
    if ((argc - 2) % 2 != 0) {
        return usage();
    }
    const auto option = [&](const char* name, const char* fallback) {
        const auto found = options.find(name);
        return found == options.end() ? std::string(fallback) : found->second;
    };

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("brevix-probe: cannot open the display\n", stderr);
        return 2;
    }
    XSetErrorHandler(ignore_x_error);
    const std::chrono::milliseconds timeout(
        std::strtol(option("timeout-ms", "60000").c_str(), nullptr, 10));
    int status = 0;
    if (command == "splash") {
        const auto watch = await_window(display, 420, 280, timeout, [](Display* d, Window w) {
            const auto image = grab(d, w, 0, 0, 420, 280);
            return image && shows_loading_page(*image);
        });
        if (watch) {
            print_watch(*watch);
        } else {
            status = 1;
        }
    } else if (command == "page") {
        const int width = std::atoi(option("width", "0").c_str());
        const int height = std::atoi(option("height", "0").c_str());
        const Rgb colour = from_hex(std::strtoul(option("colour", "0").c_str(), nullptr, 16));
        if (width < 200 || height < 200) {
            return usage();
        }
        // The lower right corner: page background, away from the text at the top left.
        const auto watch = await_window(display, width, height, timeout, [&](Display* d, Window w) {
            const auto image = grab(d, w, width - 200, height - 200, 200, 200);
            if (!image) {
                return false;
            }
            long matching = 0;
            for (const std::uint32_t pixel : image->pixels) {
                matching += from_hex(pixel).near(colour, colour_tolerance) ? 1 : 0;
            }
            return matching * 10 >= static_cast<long>(image->pixels.size()) * 9;
        });
        if (watch) {
            print_watch(*watch);
        } else {
            status = 1;
        }
    } else if (command == "fps") {
        const auto window =
            static_cast<Window>(std::strtoul(option("window", "0").c_str(), nullptr, 10));
        status = measure_fps(display, window, std::strtod(option("seconds", "2").c_str(), nullptr));
    } else if (command == "wm") {
        const auto give_up = Clock::now() + timeout;
        while (!window_manager_runs(display) && Clock::now() < give_up) {
            std::this_thread::sleep_for(poll_interval);
        }
        status = window_manager_runs(display) ? 0 : 1;
    } else if (command == "close") {
        request_close(
            display, static_cast<Window>(std::strtoul(option("window", "0").c_str(), nullptr, 10)));
    } else {
        status = usage();
    }
    XCloseDisplay(display);
    return status;
}
