/*
 * Answers questions about X windows through Xlib requests and gives an empty result when a request
 * fails. X11Connection opens the display and installs an error handler that adds to one
 * process-wide counter; an ErrorTrap compares that counter before and after a group of requests,
 * so a connection must exist before a trap can work. Property queries go through read_property,
 * and pictures through read_image into an Image that largest_region_of can search. Wishes to the
 * window manager leave as client messages to the root window and return before they are carried
 * out. TopLevelWatch uses a connection of its own and turns the root window's event stream into a
 * growing list of changes.
 */
#include "x11_inspect.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "child_process.hpp"
#include "wait.hpp"

namespace brevix::e2e {
namespace {

// Xlib's default error handler ends the program; a window that goes away between two
// requests is normal here, so errors are only counted.
std::atomic<unsigned> x_error_count{0};

// Xlib ignores the return value. The handler serves the whole process, so errors from several
// connections add to the same counter.
int count_x_error(Display* /*display*/, XErrorEvent* /*event*/) {
    x_error_count.fetch_add(1);
    return 0;
}

// Notes whether any request made during its life failed.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display), before_(x_error_count.load()) {}
    // Errors arrive asynchronously. XSync waits until the server has answered the requests sent so
    // far; without it the counter could be compared before the error came in. A call therefore
    // costs a round trip.
    [[nodiscard]] bool failed() const {
        XSync(display_, False);
        return x_error_count.load() != before_;
    }

private:
    // Borrowed: the connection has to outlive the trap.
    Display* display_;
    unsigned before_;
};

// Frees what Xlib allocated for its caller, here property data and atom names. Such memory must go
// back through XFree, not delete or free.
struct XFreeDeleter {
    void operator()(void* data) const noexcept {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

// XDestroyImage releases the pixel data together with the XImage structure, which XFree alone
// would not. It calls through the image, so the pointer must not be null; unique_ptr skips the
// deleter in that case.
struct ImageDeleter {
    void operator()(XImage* image) const noexcept { XDestroyImage(image); }
};

// A window property of format 32 (Xlib hands those over as longs) or 8.
struct Property {
    Atom type = 0;
    // Tells which of the two containers below is filled. Format 16 is passed on with both empty,
    // so callers check the format before they use the contents.
    int format = 0;
    std::vector<unsigned long> items;  // format 32
    std::string bytes;                 // format 8
};

// Reads a whole property in one request. The result is empty when the window is gone or the
// property is not set. A property that is set but holds nothing still gives a Property, which is
// why callers that take the first item also test for empty items.
std::optional<Property> read_property(Display* display, Window window, Atom name) {
    ErrorTrap trap(display);
    Atom actual_type = 0;
    int actual_format = 0;
    unsigned long item_count = 0;
    unsigned long bytes_after = 0;
    unsigned char* raw = nullptr;
    // The length counts units of four bytes, so 1L << 20 asks for up to 4 MiB. AnyPropertyType
    // accepts whatever type the property has, which leaves checking the format to the callers.
    const int status =
        XGetWindowProperty(display, window, name, 0, 1L << 20, False, AnyPropertyType, &actual_type,
                           &actual_format, &item_count, &bytes_after, &raw);
    // Takes ownership before the early return below, since Xlib can hand over a buffer even for a
    // property of length zero.
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    // A property that is not set is no X error: the request succeeds and reports the type None, so
    // this needs its own test.
    if (trap.failed() || status != Success || actual_type == None) {
        return std::nullopt;
    }
    Property property;
    property.type = actual_type;
    property.format = actual_format;
    if (actual_format == 32) {
        // Xlib widens format 32 items to long, which is 8 bytes on 64-bit Linux. Reading them as
        // 32-bit integers would split each item in two.
        const auto* longs = reinterpret_cast<const unsigned long*>(raw);
        property.items.assign(longs, longs + item_count);
    } else if (actual_format == 8) {
        property.bytes.assign(reinterpret_cast<const char*>(raw), item_count);
    }
    return property;
}

// The number of zero bits below the mask: 0xff0000 gives 16. The mask must not be 0, because the
// result would then be the full width of the type, which is no valid shift.
int channel_shift(unsigned long mask) {
    return std::countr_zero(mask);
}

// Scales a channel of whatever width to 0..255. With the 5-bit mask 0xf800 the shift is 11 and max
// is 31, so the pixel 0x8000 has the value 16 and becomes 16 * 255 / 31 = 131. An 8-bit channel
// passes unchanged.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    const unsigned long value = (pixel & mask) >> channel_shift(mask);
    const unsigned long max = mask >> channel_shift(mask);
    return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

// Copies a region, given in the drawable's own coordinates, into an Image. For a window the server
// answers with an error when the region reaches beyond the window or the screen, and the result is
// then empty rather than cut to fit.
std::optional<Image> read_image(Display* display, Drawable drawable, Rect region) {
    ErrorTrap trap(display);
    std::unique_ptr<XImage, ImageDeleter> raw(
        XGetImage(display, drawable, region.x, region.y, static_cast<unsigned>(region.width),
                  static_cast<unsigned>(region.height), AllPlanes, ZPixmap));
    if (trap.failed() || !raw) {
        return std::nullopt;
    }
    Image image(region.width, region.height);
    for (int y = 0; y < region.height; ++y) {
        for (int x = 0; x < region.width; ++x) {
            // XGetPixel takes care of the image's depth and byte order. Its coordinates count from
            // the corner of the fetched region, not of the drawable.
            const unsigned long pixel = XGetPixel(raw.get(), x, y);
            image.set(x, y,
                      Rgb{channel(pixel, raw->red_mask), channel(pixel, raw->green_mask),
                          channel(pixel, raw->blue_mask)});
        }
    }
    return image;
}

}  // namespace

// GoogleTest calls PrintTo for values in failure messages. The form is X's geometry notation:
// Rect{10, 20, 800, 600} prints as 800x600+10+20.
void PrintTo(const Rect& rect, std::ostream* out) {
    *out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

void PrintTo(const Size& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

// The channels are promoted to int before the subtraction, so a negative difference does not wrap.
// The limit is inclusive: 250 and 255 are near with a tolerance of 5.
bool Rgb::near(Rgb other, int tolerance) const {
    return std::abs(red - other.red) <= tolerance && std::abs(green - other.green) <= tolerance &&
           std::abs(blue - other.blue) <= tolerance;
}

void PrintTo(const Rgb& colour, std::ostream* out) {
    static constexpr char digits[] = "0123456789abcdef";
    *out << '#';
    // High half first, then low: 0xa5 gives digits[10] and digits[5], "a5". Streaming the uint8_t
    // itself would print a character instead of a number.
    for (const std::uint8_t value : {colour.red, colour.green, colour.blue}) {
        *out << digits[value >> 4] << digits[value & 15];
    }
}

void Image::write_ppm(const std::filesystem::path& path) const {
    // Binary mode keeps pixel bytes that equal a newline from being translated on platforms that
    // do so.
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << " " << height_ << "\n255\n";
    for (const Rgb& pixel : pixels_) {
        out.put(static_cast<char>(pixel.red));
        out.put(static_cast<char>(pixel.green));
        out.put(static_cast<char>(pixel.blue));
    }
}

// Flood fill, breadth first, from each pixel of the colour that no earlier region took. Pixels are
// compared with `colour` and not with their neighbours, so a region cannot creep along a gradient.
// Without a match the result has a pixel_count of 0 and empty bounds.
Region largest_region_of(const Image& image, Rgb colour, int tolerance) {
    const int width = image.width();
    const int height = image.height();
    std::vector<bool> seen(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Marks a pixel of the colour as taken; false for other pixels and those already taken.
    const auto take = [&](int x, int y) {
        // vector<bool> hands out a temporary proxy object instead of a bool&, so auto& would not
        // compile; assigning through the proxy still changes the stored bit.
        auto&& flag = seen[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)];
        if (flag || !image.at(x, y).near(colour, tolerance)) {
            return false;
        }
        flag = true;
        return true;
    };
    Region best;
    std::deque<std::pair<int, int>> queue;
    for (int start_y = 0; start_y < height; ++start_y) {
        for (int start_x = 0; start_x < width; ++start_x) {
            if (!take(start_x, start_y)) {
                continue;
            }
            // Width and height are placeholders until the fill is done. The count starts at 0
            // because the start pixel is counted when it leaves the queue.
            Region region{Rect{start_x, start_y, 1, 1}, 0};
            int right = start_x;
            int bottom = start_y;
            queue.emplace_back(start_x, start_y);
            while (!queue.empty()) {
                const auto [x, y] = queue.front();
                queue.pop_front();
                ++region.pixel_count;
                // The scan meets a region in its top row, but not necessarily at its leftmost
                // pixel: one found at (5, 2) may reach x = 3 further down.
                region.bounds.x = std::min(region.bounds.x, x);
                region.bounds.y = std::min(region.bounds.y, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
                for (const auto& [next_x, next_y] : {std::pair{x - 1, y}, std::pair{x + 1, y},
                                                     std::pair{x, y - 1}, std::pair{x, y + 1}}) {
                    // The range test has to come first, since take() indexes without checking.
                    // Taking a pixel when it is queued, not when it is processed, keeps it from
                    // being queued again by another neighbour.
                    if (next_x >= 0 && next_y >= 0 && next_x < width && next_y < height &&
                        take(next_x, next_y)) {
                        queue.emplace_back(next_x, next_y);
                    }
                }
            }
            // Both edges are inclusive, hence the + 1: from x = 3 to right = 7 the width is 5.
            region.bounds.width = right - region.bounds.x + 1;
            region.bounds.height = bottom - region.bounds.y + 1;
            // Strictly greater, so among regions of equal size the one met first in row order
            // stays.
            if (region.pixel_count > best.pixel_count) {
                best = region;
            }
        }
    }
    return best;
}

void X11Connection::DisplayCloser::operator()(_XDisplay* display) const noexcept {
    XCloseDisplay(display);
}

X11Connection::X11Connection(const std::string& display_name)
    : display_(XOpenDisplay(display_name.c_str())) {
    if (!display_) {
        throw std::runtime_error("cannot open X display " + display_name);
    }
    // Installed for the whole process, not just this connection. Until then Xlib's own handler
    // would end the program at the first failed request; a failed XOpenDisplay does not go through
    // the handler but returns null, as tested above.
    XSetErrorHandler(count_x_error);
}

X11Connection::~X11Connection() = default;

XWindowId X11Connection::root() const {
    return DefaultRootWindow(display());
}

Size X11Connection::screen_size() const {
    const int screen = DefaultScreen(display());
    return Size{DisplayWidth(display(), screen), DisplayHeight(display(), screen)};
}

unsigned long X11Connection::atom(const char* name) const {
    // False lets the server create an atom that does not exist yet, so a property nobody has used
    // reads as not set instead of leading to a request with the atom 0.
    return XInternAtom(display(), name, False);
}

void X11Connection::sync() {
    XSync(display(), False);
}

// The property on the root can outlive the manager that set it. Reading the same property from the
// window it names shows that this window still exists and really is a check window.
std::optional<XWindowId> X11Connection::supporting_wm_check() {
    const Atom check_atom = atom("_NET_SUPPORTING_WM_CHECK");
    const auto on_root = read_property(display(), root(), check_atom);
    if (!on_root || on_root->format != 32 || on_root->items.empty()) {
        return std::nullopt;
    }
    const XWindowId check_window = on_root->items.front();
    const auto on_check = read_property(display(), check_window, check_atom);
    if (!on_check || on_check->format != 32 || on_check->items.empty() ||
        on_check->items.front() != check_window) {
        return std::nullopt;
    }
    return check_window;
}

// An empty list can mean no managed windows as well as no list on the root at all.
std::vector<XWindowId> X11Connection::client_windows() {
    const auto list = read_property(display(), root(), atom("_NET_CLIENT_LIST"));
    if (!list || list->format != 32) {
        return {};
    }
    // Iterators do not convert to window ids, so the braces select the vector's range constructor
    // and not a list of two elements.
    return {list->items.begin(), list->items.end()};
}

std::optional<pid_t> X11Connection::window_pid(XWindowId window) {
    const auto pid = read_property(display(), window, atom("_NET_WM_PID"));
    if (!pid || pid->format != 32 || pid->items.empty()) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid->items.front());
}

std::vector<XWindowId> X11Connection::client_windows_of(pid_t pid) {
    std::vector<XWindowId> result;
    for (const XWindowId window : client_windows()) {
        // An empty optional does not equal a pid, so windows without _NET_WM_PID, or gone since
        // the list was read, drop out here.
        if (window_pid(window) == pid) {
            result.push_back(window);
        }
    }
    return result;
}

std::optional<std::vector<XWindowId>> X11Connection::wait_for_windows_of(
    pid_t pid, std::size_t count, std::chrono::milliseconds timeout) {
    return poll_until(timeout, [&]() -> std::optional<std::vector<XWindowId>> {
        auto windows = client_windows_of(pid);
        // The manager's list can also hold windows that are not on screen, such as minimised ones.
        // They are removed before counting; more windows than `count` keep the wait going just as
        // fewer do.
        std::erase_if(windows, [&](XWindowId window) { return !is_viewable(window); });
        if (windows.size() != count) {
            return std::nullopt;
        }
        return windows;
    });
}

// A _NET_WM_NAME that is set but empty still wins over WM_NAME. The empty string also stands for a
// window without a title or one that is gone.
std::string X11Connection::title(XWindowId window) {
    if (const auto name = read_property(display(), window, atom("_NET_WM_NAME"));
        name && name->format == 8) {
        return name->bytes;
    }
    if (const auto name = read_property(display(), window, XA_WM_NAME); name && name->format == 8) {
        return name->bytes;
    }
    return {};
}

// The position in the attributes is relative to the parent, which is often the window manager's
// frame. So just the size comes from there, and the window's own corner (0, 0) is translated to
// root coordinates. The trap is asked after both requests, as the window can vanish between them.
std::optional<Rect> X11Connection::inner_geometry(XWindowId window) {
    ErrorTrap trap(display());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display(), window, &attributes) == 0 || trap.failed()) {
        return std::nullopt;
    }
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    if (XTranslateCoordinates(display(), window, root(), 0, 0, &root_x, &root_y, &child) == 0 ||
        trap.failed()) {
        return std::nullopt;
    }
    return Rect{root_x, root_y, attributes.width, attributes.height};
}

// A mapped window with an unmapped ancestor, such as a hidden frame, is IsUnviewable and counts as
// not viewable. So does a window that is gone; exists() tells those two apart.
bool X11Connection::is_viewable(XWindowId window) {
    ErrorTrap trap(display());
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), window, &attributes) != 0 && !trap.failed() &&
           attributes.map_state == IsViewable;
}

bool X11Connection::exists(XWindowId window) {
    ErrorTrap trap(display());
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display(), window, &attributes) != 0 && !trap.failed();
}

std::vector<std::string> X11Connection::net_wm_state(XWindowId window) {
    const auto state = read_property(display(), window, atom("_NET_WM_STATE"));
    if (!state || state->format != 32) {
        return {};
    }
    std::vector<std::string> names;
    for (const unsigned long state_atom : state->items) {
        // Xlib returns null for an atom the server does not know; the handler has counted that
        // error and the entry is skipped.
        std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display(), state_atom));
        if (name) {
            names.emplace_back(name.get());
        }
    }
    return names;
}

bool X11Connection::has_net_wm_state(XWindowId window, std::string_view state_atom) {
    const auto states = net_wm_state(window);
    return std::ranges::find(states, state_atom) != states.end();
}

// The items are flags, functions, decorations and so on, so three are enough. Flags of 2 with
// decorations of 0 give {true, 0}, a window that asks for no decoration.
std::optional<MotifHints> X11Connection::motif_hints(XWindowId window) {
    const auto hints = read_property(display(), window, atom("_MOTIF_WM_HINTS"));
    if (!hints || hints->format != 32 || hints->items.size() < 3) {
        return std::nullopt;
    }
    constexpr unsigned long decorations_flag = 1UL << 1;
    // The decorations value is copied even when its flag is not set; it means something to the
    // caller just when decorations_set is true.
    return MotifHints{(hints->items[0] & decorations_flag) != 0, hints->items[2]};
}

SizeHints X11Connection::normal_hints(XWindowId window) {
    ErrorTrap trap(display());
    XSizeHints hints{};
    long supplied = 0;
    SizeHints result;
    if (XGetWMNormalHints(display(), window, &hints, &supplied) == 0 || trap.failed()) {
        return result;
    }
    // Without its flag a size field carries no information, and its 0 must not pass for a real
    // limit.
    if ((hints.flags & PMinSize) != 0) {
        result.min = Size{hints.min_width, hints.min_height};
    }
    if ((hints.flags & PMaxSize) != 0) {
        result.max = Size{hints.max_width, hints.max_height};
    }
    return result;
}

// An empty result means that the property is missing or malformed, which differs from four zeros
// for a window without a frame.
std::optional<std::vector<long>> X11Connection::frame_extents(XWindowId window) {
    const auto extents = read_property(display(), window, atom("_NET_FRAME_EXTENTS"));
    if (!extents || extents->format != 32 || extents->items.size() != 4) {
        return std::nullopt;
    }
    std::vector<long> result;
    for (const unsigned long value : extents->items) {
        result.push_back(static_cast<long>(value));
    }
    return result;
}

std::optional<Image> X11Connection::capture(XWindowId window) {
    ErrorTrap trap(display());
    XWindowAttributes attributes{};
    // Asking for the image of a window that is not viewable is an X error, so the state is checked
    // first. The window can still change before read_image runs, whose own trap then gives the
    // empty result.
    if (XGetWindowAttributes(display(), window, &attributes) == 0 || trap.failed() ||
        attributes.map_state != IsViewable) {
        return std::nullopt;
    }
    return read_image(display(), window, Rect{0, 0, attributes.width, attributes.height});
}

// An image of the root window includes what the windows on it show, so this is the composed screen
// and not just the background.
std::optional<Image> X11Connection::capture_screen(Rect region) {
    return read_image(display(), root(), region);
}

void X11Connection::send_root_message(XWindowId window, const char* message_type,
                                      const std::vector<long>& data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(message_type);
    event.xclient.format = 32;
    // A client message of format 32 has room for five longs; further values are ignored.
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) {
        event.xclient.data.l[i] = data[i];
    }
    // The event goes to the root window while its window field names the target. With these masks
    // it reaches the window manager, which selects substructure redirection there.
    XSendEvent(display(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Sends the request without waiting for its effect, so callers have to poll for the result.
    XFlush(display());
}

void X11Connection::request_close(XWindowId window) {
    // The source indication of the desktop conventions: 2 stands for a direct action by the user,
    // 1 for a normal application.
    constexpr long source_user = 2;
    send_root_message(window, "_NET_CLOSE_WINDOW", {CurrentTime, source_user});
}

void X11Connection::send_delete_window(XWindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display(), window, False, NoEventMask, &event);
    XFlush(display());
}

void X11Connection::request_resize(XWindowId window, Size size) {
    // Bits 8 to 11 say which of x, y, width and height are given, and the bits from 12 on hold the
    // source. Here the flags are 0x400 | 0x800 | 0x2000 = 0x2c00, so the two zeros for x and y are
    // ignored.
    constexpr long width_given = 1L << 10;
    constexpr long height_given = 1L << 11;
    constexpr long source_user = 2L << 12;
    send_root_message(window, "_NET_MOVERESIZE_WINDOW",
                      {width_given | height_given | source_user, 0, 0, size.width, size.height});
}

void X11Connection::request_move(XWindowId window, int x, int y) {
    // Static gravity: the coordinates are those of the client area, not of the frame.
    constexpr long static_gravity = 10;
    // The gravity sits in the low byte, below the flags: 10 | 0x100 | 0x200 | 0x2000 = 0x230a.
    // Width and height are not flagged, so their zeros do not resize the window.
    constexpr long x_given = 1L << 8;
    constexpr long y_given = 1L << 9;
    constexpr long source_user = 2L << 12;
    send_root_message(window, "_NET_MOVERESIZE_WINDOW",
                      {static_gravity | x_given | y_given | source_user, x, y, 0, 0});
}

void X11Connection::request_minimise(XWindowId window) {
    constexpr long iconic_state = 3;
    send_root_message(window, "WM_CHANGE_STATE", {iconic_state});
}

TopLevelWatch::TopLevelWatch(const std::string& display_name) : connection_(display_name) {
    // Reports changes to the root's direct children. Event masks are kept per client, so this does
    // not disturb the window manager's own selection.
    XSelectInput(connection_.display(), connection_.root(), SubstructureNotifyMask);
    // Makes sure the selection is in force on return; otherwise a window mapped by another process
    // right after the construction could be missed.
    XSync(connection_.display(), False);
}

const std::vector<TopLevelWatch::Event>& TopLevelWatch::events() {
    Display* display = connection_.display();
    // Whatever the server did before this point is in the queue afterwards.
    XSync(display, False);
    // Once a client sits inside a frame, the root reports the frame's changes instead. A window
    // without an entry stands for itself.
    const auto client_of = [&](Window window) {
        const auto frame = client_of_frame_.find(window);
        return frame == client_of_frame_.end() ? window : frame->second;
    };
    // window_pid() below makes round trips that can bring further events into the queue, so the
    // loop may also take in changes later than the XSync.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        switch (event.type) {
            case ReparentNotify:
                // A client handed back to the root must not make the root count as a frame.
                // Entries stay in the map, so a frame's later unmapping and destruction still name
                // its client.
                if (event.xreparent.parent != connection_.root()) {
                    client_of_frame_[event.xreparent.parent] = event.xreparent.window;
                }
                break;
            case MapNotify:
                if (event.xmap.override_redirect == False) {
                    const Window client = client_of(event.xmap.window);
                    // The pid is read when the event is taken in, not when the window was mapped,
                    // so a window already gone has none.
                    events_.push_back(
                        Event{Change::mapped, client, connection_.window_pid(client)});
                }
                break;
            case UnmapNotify:
                // Unmap and destroy events do not carry the override_redirect flag, so menus and
                // helpers can appear here without a mapped entry before them.
                events_.push_back(
                    Event{Change::unmapped, client_of(event.xunmap.window), std::nullopt});
                break;
            case DestroyNotify:
                events_.push_back(
                    Event{Change::destroyed, client_of(event.xdestroywindow.window), std::nullopt});
                break;
            default:
                break;
        }
    }
    // The list grows with later calls, so iterators and references to its elements may not survive
    // the next one.
    return events_;
}

bool run_xdotool(const std::string& display_name, const std::vector<std::string>& arguments) {
    SpawnOptions options;
    options.program = "xdotool";
    options.arguments = arguments;
    // xdotool finds its display through DISPLAY; the inherited value could lead to another display
    // than the one under test.
    options.environment = Environment::inherited().set("DISPLAY", display_name);
    ChildProcess process = ChildProcess::spawn(options);
    return process.wait_for(15s) == exited_with(0);
}

}  // namespace brevix::e2e
