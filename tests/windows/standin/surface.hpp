#pragma once
// What a controller shows in its parent window: a child window painted one solid colour per
// controller with the current address written in it, so that a screenshot tells where each
// web view is and what it shows. No page is rendered.

#include <functional>
#include <memory>
#include <string>

#include "standin/sdk.hpp"

namespace brevix::standin {

enum class SurfaceLook {
    page,   // the controller's colour and the address
    blank,  // grey: the render process is gone
    dead,   // black: the browser process is gone
};

class Surface {
public:
    // A visible child window of `parent` with empty bounds; null when it cannot be made.
    static std::unique_ptr<Surface> create(HWND parent, int view_id, HRESULT& failure);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    [[nodiscard]] HWND handle() const { return window_; }
    void place(const RECT& bounds);
    void show(bool visible);
    void reparent(HWND parent);
    void show_address(std::wstring address);
    void set_look(SurfaceLook look);
    // Told when the child window gains (true) or loses (false) the keyboard focus.
    void on_focus_change(std::function<void(bool)> listener) {
        focus_listener_ = std::move(listener);
    }
    // Asked about each key message while the child window has the focus; true when the key
    // was handled and goes no further. The surface may be gone when it returns.
    void on_key(std::function<bool(UINT, WPARAM, LPARAM)> listener) {
        key_listener_ = std::move(listener);
    }

private:
    Surface(HWND window, int view_id) : window_(window), view_id_(view_id) {}
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);
    void paint();

    HWND window_;
    int view_id_;
    std::wstring address_;
    SurfaceLook look_ = SurfaceLook::page;
    std::function<void(bool)> focus_listener_;
    std::function<bool(UINT, WPARAM, LPARAM)> key_listener_;
};

}  // namespace brevix::standin
