/*
 * Creates, moves, paints and destroys one child window per web view, and turns its messages into
 * calls on a Surface. The window's user data holds a raw pointer to the object, which
 * window_procedure looks up for each message. Changing the address or the look stores the value
 * and invalidates the window; the drawing itself happens on WM_PAINT, from the stored state.
 * window_ becomes null when the window is destroyed first, and the methods that act on the window
 * check it.
 */
#include "standin/surface.hpp"

#include <array>

#include "standin/module.hpp"

namespace brevix::standin {

namespace {

constexpr const wchar_t* surface_class = L"BrevixStandinWebView";

// One colour per controller, by its number: 1 teal, 2 orange, then on round.
COLORREF colour_of(int view_id) {
    static constexpr std::array<COLORREF, 6> palette = {
        RGB(0, 128, 128),  RGB(230, 120, 20), RGB(120, 60, 160),
        RGB(110, 130, 30), RGB(40, 90, 170),  RGB(170, 30, 70),
    };
    // Numbers count from 1: 1 gives index 0, 6 gives index 5, and 7 wraps round to 0.
    return palette[static_cast<std::size_t>(view_id - 1) % palette.size()];
}

bool register_surface_class() {
    // The static local runs the registration once and keeps its result, because registering the
    // same class name again would fail.
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        // A change of size repaints the whole window, which the text needs because it wraps to the
        // width.
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        // Messages sent while CreateWindowExW runs arrive before there is a Surface, so the class
        // starts with the default procedure and create() swaps in the real one.
        window_class.lpfnWndProc = &::DefWindowProcW;
        window_class.hInstance = module_instance();
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = surface_class;
        return ::RegisterClassExW(&window_class) != 0;
    }();
    return registered;
}

}  // namespace

// failure is written only when null is returned. The new window has no size until place() gives it
// one.
std::unique_ptr<Surface> Surface::create(HWND parent, int view_id, HRESULT& failure) {
    if (!register_surface_class()) {
        failure = HRESULT_FROM_WIN32(::GetLastError());
        return nullptr;
    }
    HWND window = ::CreateWindowExW(0, surface_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                    0, 0, 0, 0, parent, nullptr, module_instance(), nullptr);
    if (window == nullptr) {
        failure = HRESULT_FROM_WIN32(::GetLastError());
        return nullptr;
    }
    // The pointer goes in before the procedure that reads it. Handing the unique_ptr on does not
    // move the object, so the address stays valid for as long as the owner keeps it.
    std::unique_ptr<Surface> surface(new Surface(window, view_id));
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(surface.get()));
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));
    return surface;
}

// The user data is cleared before DestroyWindow, so that messages sent during the destruction get
// default handling and reach neither this half-destroyed object nor its listeners.
Surface::~Surface() {
    // The parent's destruction may have taken the window already.
    if (window_ != nullptr) {
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

// MoveWindow takes a width and a height, not edges: left 10 and right 110 give a width of 100.
void Surface::place(const RECT& bounds) {
    if (window_ != nullptr) {
        ::MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left,
                     bounds.bottom - bounds.top, TRUE);
    }
}

// SW_SHOWNA shows the window without activating it, so showing a view does not take the activation
// from another window.
void Surface::show(bool visible) {
    if (window_ != nullptr) {
        ::ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
    }
}

void Surface::reparent(HWND parent) {
    if (window_ != nullptr) {
        ::SetParent(window_, parent);
    }
}

void Surface::show_address(std::wstring address) {
    address_ = std::move(address);
    if (window_ != nullptr) {
        ::InvalidateRect(window_, nullptr, TRUE);
    }
}

void Surface::set_look(SurfaceLook look) {
    look_ = look;
    if (window_ != nullptr) {
        ::InvalidateRect(window_, nullptr, TRUE);
    }
}

void Surface::paint() {
    PAINTSTRUCT paint{};
    // BeginPaint also marks the window as painted; without it and its EndPaint, WM_PAINT would
    // keep coming.
    HDC context = ::BeginPaint(window_, &paint);
    RECT client{};
    ::GetClientRect(window_, &client);
    COLORREF background = colour_of(view_id_);
    if (look_ == SurfaceLook::blank) {
        background = RGB(128, 128, 128);
    } else if (look_ == SurfaceLook::dead) {
        background = RGB(0, 0, 0);
    }
    // A brush is made for each paint and must be deleted again, or every repaint would leak a GDI
    // object.
    HBRUSH brush = ::CreateSolidBrush(background);
    ::FillRect(context, &client, brush);
    ::DeleteObject(brush);
    if (look_ == SurfaceLook::page) {
        const std::wstring text = L"web view " + std::to_wstring(view_id_) + L"\r\n" + address_;
        // The text keeps 16 pixels clear on each side, so a client area 200 wide leaves 168 for
        // it. DT_NOPREFIX keeps an "&" in an address from being taken as an underline mark.
        RECT margin = client;
        ::InflateRect(&margin, -16, -16);
        ::SetBkMode(context, TRANSPARENT);
        ::SetTextColor(context, RGB(255, 255, 255));
        ::DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &margin,
                    DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    }
    ::EndPaint(window_, &paint);
}

LRESULT CALLBACK Surface::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    auto* surface = reinterpret_cast<Surface*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Null once WM_DESTROY or the destructor has cleared the pointer; messages that still follow
    // get default handling.
    if (surface == nullptr) {
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
        case WM_PAINT:
            surface->paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased. paint() fills the whole client area anyway, and a
            // separate erase would flicker.
            return 1;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // A click puts the keyboard focus into the page, as in a browser.
            ::SetFocus(window);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (surface->focus_listener_) {
                surface->focus_listener_(message == WM_SETFOCUS);
            }
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            if (surface->key_listener_) {
                // A copy: a handler may close the controller, and this surface with it.
                const auto listener = surface->key_listener_;
                if (listener(message, wparam, lparam)) {
                    return 0;
                }
            }
            // Uses only the arguments and not surface, which the listener may have destroyed. The
            // default procedure also turns unhandled Alt combinations into system commands.
            return ::DefWindowProcW(window, message, wparam, lparam);
        case WM_DESTROY:
            // Reached when something other than the destructor destroys the window, such as its
            // parent. Forgetting the handle keeps the destructor from destroying it a second time.
            surface->window_ = nullptr;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace brevix::standin
