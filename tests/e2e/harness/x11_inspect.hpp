#pragma once
// Looking at windows as the X server and the window manager see them. Xlib's headers define
// macros (None, Bool, Status, ...) that clash with ordinary code, so they stay in the .cpp.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace brevix::e2e {

using namespace std::chrono_literals;

using XWindowId = unsigned long;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};
void PrintTo(const Rect& rect, std::ostream* out);

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
void PrintTo(const Size& size, std::ostream* out);

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static constexpr Rgb from_hex(std::uint32_t rrggbb) {
        return Rgb{static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
                   static_cast<std::uint8_t>(rrggbb)};
    }
    // Every channel within `tolerance` of the other colour's.
    [[nodiscard]] bool near(Rgb other, int tolerance) const;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};
void PrintTo(const Rgb& colour, std::ostream* out);

// Pixels in rows from the top.
class Image {
public:
    Image() = default;
    Image(int width, int height) : width_(width), height_(height), pixels_(area()) {}

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }
    [[nodiscard]] Rgb at(int x, int y) const { return pixels_[index(x, y)]; }
    void set(int x, int y, Rgb colour) { pixels_[index(x, y)] = colour; }

    // Binary PPM (P6), which ImageMagick and most viewers read; for looking at failures.
    void write_ppm(const std::filesystem::path& path) const;

private:
    [[nodiscard]] std::size_t area() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    [[nodiscard]] std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }
    int width_ = 0;
    int height_ = 0;
    std::vector<Rgb> pixels_;
};

// The bounding box and size of the largest 4-connected region of pixels near `colour`.
struct Region {
    Rect bounds;
    int pixel_count = 0;
};
[[nodiscard]] Region largest_region_of(const Image& image, Rgb colour, int tolerance);

// The decoration flags of _MOTIF_WM_HINTS, as far as they were set.
struct MotifHints {
    bool decorations_set = false;   // the MWM_HINTS_DECORATIONS flag
    unsigned long decorations = 0;  // 0: no title bar, border or buttons
};

// The sizes in WM_NORMAL_HINTS; absent when the client gave none.
struct SizeHints {
    std::optional<Size> min;
    std::optional<Size> max;
};

// One connection to an X display. Errors of single requests (a window that vanished in the
// meantime) are caught and turn into empty results instead of ending the test program.
class X11Connection {
public:
    // Throws std::runtime_error when the display cannot be opened.
    explicit X11Connection(const std::string& display_name);
    X11Connection(X11Connection&&) noexcept = default;
    X11Connection& operator=(X11Connection&&) noexcept = default;
    ~X11Connection();

    [[nodiscard]] XWindowId root() const;
    [[nodiscard]] Size screen_size() const;

    // The check window of a running window manager that follows the desktop conventions
    // (_NET_SUPPORTING_WM_CHECK on the root, pointing to a window that points to itself).
    [[nodiscard]] std::optional<XWindowId> supporting_wm_check();

    // The top-level client windows that the window manager manages (_NET_CLIENT_LIST).
    [[nodiscard]] std::vector<XWindowId> client_windows();
    // Those of them whose _NET_WM_PID is `pid`.
    [[nodiscard]] std::vector<XWindowId> client_windows_of(pid_t pid);
    // Waits until `pid` has exactly `count` client windows that are mapped and viewable.
    [[nodiscard]] std::optional<std::vector<XWindowId>> wait_for_windows_of(
        pid_t pid, std::size_t count, std::chrono::milliseconds timeout = 60s);

    [[nodiscard]] std::optional<pid_t> window_pid(XWindowId window);
    // _NET_WM_NAME (UTF-8), else WM_NAME.
    [[nodiscard]] std::string title(XWindowId window);
    // The client area (without the window manager's frame) in root coordinates.
    [[nodiscard]] std::optional<Rect> inner_geometry(XWindowId window);
    [[nodiscard]] bool is_viewable(XWindowId window);
    [[nodiscard]] bool exists(XWindowId window);

    // The atom names in _NET_WM_STATE, e.g. "_NET_WM_STATE_ABOVE".
    [[nodiscard]] std::vector<std::string> net_wm_state(XWindowId window);
    [[nodiscard]] bool has_net_wm_state(XWindowId window, std::string_view state_atom);
    [[nodiscard]] std::optional<MotifHints> motif_hints(XWindowId window);
    [[nodiscard]] SizeHints normal_hints(XWindowId window);
    // The frame extents the window manager gives the window (_NET_FRAME_EXTENTS:
    // left, right, top, bottom), all 0 for an undecorated window.
    [[nodiscard]] std::optional<std::vector<long>> frame_extents(XWindowId window);

    // What the window shows now (its client area), or nothing when it is not viewable.
    [[nodiscard]] std::optional<Image> capture(XWindowId window);
    // A region of the screen as it is now.
    [[nodiscard]] std::optional<Image> capture_screen(Rect region);

    // Asks the window manager to close the window, as its close button would
    // (_NET_CLOSE_WINDOW); the manager then sends WM_DELETE_WINDOW to the client.
    void request_close(XWindowId window);
    // Sends WM_DELETE_WINDOW to the client directly, bypassing the window manager.
    void send_delete_window(XWindowId window);
    // Asks the window manager to resize the client area (_NET_MOVERESIZE_WINDOW), as a user
    // dragging the border would; the manager applies the client's size hints.
    void request_resize(XWindowId window, Size size);
    // Asks the window manager to move the window's client area to `position` on the screen.
    void request_move(XWindowId window, int x, int y);
    // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE to iconic), as
    // its minimise button would.
    void request_minimise(XWindowId window);

    // Sends every queued request and waits until the server has handled them.
    void sync();

private:
    friend class TopLevelWatch;
    struct DisplayCloser {
        void operator()(_XDisplay* display) const noexcept;
    };
    [[nodiscard]] _XDisplay* display() const { return display_.get(); }
    [[nodiscard]] unsigned long atom(const char* name) const;
    void send_root_message(XWindowId window, const char* message_type,
                           const std::vector<long>& data);

    std::unique_ptr<_XDisplay, DisplayCloser> display_;
};

// Top-level windows being mapped, unmapped and destroyed, in the order in which the X server
// did it. Polling the windows' states can miss a short moment between two changes; the
// server's stream of events orders them exactly. A window manager's frame stands for the
// client window it holds, and windows that bypass the manager (menus, helpers) are left out
// of the mapped ones.
class TopLevelWatch {
public:
    enum class Change { mapped, unmapped, destroyed };
    struct Event {
        Change change = Change::mapped;
        XWindowId window = 0;      // the client window
        std::optional<pid_t> pid;  // its _NET_WM_PID, for mapped windows
    };

    // Only what happens after the construction is seen.
    explicit TopLevelWatch(const std::string& display_name);

    // Takes in what the server has reported until now, without waiting, and gives every
    // event since the start, in the server's order.
    const std::vector<Event>& events();

private:
    X11Connection connection_;
    std::map<XWindowId, XWindowId> client_of_frame_;
    std::vector<Event> events_;
};

// Runs xdotool with `arguments` on the display named `display_name`; whether it succeeded
// within 15 s.
bool run_xdotool(const std::string& display_name, const std::vector<std::string>& arguments);

}  // namespace brevix::e2e
