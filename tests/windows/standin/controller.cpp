/*
 * Implements the WebView2 controller interface for tests: it keeps what the host sets, applies
 * part of it to a child window and logs what a test may want to check. Host calls first pass
 * usable, or enter alone for Close and for removing handlers. State shared with the web view sits
 * in core_, whose closed flag is set by tear_down and turns away later calls and callbacks.
 * Delayed work carries the controller's serial and looks it up again, so a pending task neither
 * keeps the controller alive nor touches a destroyed one. Key events are raised at once, while
 * focus and zoom events are posted.
 */
#include "standin/controller.hpp"

#include "platform/wide_text.hpp"
#include "standin/browser.hpp"
#include "standin/log.hpp"
#include "standin/uri_text.hpp"

namespace brevix::standin {

// The parameter core is moved into core_, and web_view_ and parent_ are then built from the
// member. Members are initialised in the order of their declaration, so core_ must stay declared
// before those two.
Controller::Controller(ComPtr<ICoreWebView2Environment> environment, std::shared_ptr<ViewCore> core)
    : environment_(std::move(environment)),
      core_(std::move(core)),
      web_view_(make_object<WebView>(core_)),
      parent_(core_->surface ? ::GetParent(core_->surface->handle()) : nullptr) {
    // The focus events come from the child window's own messages, raised later.
    if (core_->surface) {
        // The callback captures the serial, not this, and only posts. The host's handler therefore
        // runs outside the window's focus message, and the lookup fails quietly if the controller
        // was destroyed in between.
        core_->surface->on_focus_change([serial = serial()](bool gained) {
            post([serial, gained] {
                if (const auto controller = find_live_as<Controller>(serial)) {
                    controller->focus_changed(gained);
                }
            });
        });
        // Not posted like the focus change: the window needs the answer, whether the key was
        // handled, before it can go on with the message. A controller that is gone answers false.
        core_->surface->on_key([serial = serial()](UINT message, WPARAM key, LPARAM details) {
            const auto controller = find_live_as<Controller>(serial);
            return controller && controller->key_pressed(message, key, details);
        });
    }
    watch_minimised();
}

// Releasing the last reference closes the controller, as Close would.
Controller::~Controller() {
    tear_down();
}

// Runs for Close and again for the destructor; the closed flag turns the second run into a no-op.
void Controller::tear_down() {
    if (core_->closed) {
        return;
    }
    // Set before the surface and the web view go, so that a callback arriving while they are being
    // closed already finds the controller closed.
    core_->closed = true;
    core_->surface.reset();
    web_view_->close();
    zoom_factor_changed_.clear();
    move_focus_requested_.clear();
    got_focus_.clear();
    lost_focus_.clear();
    accelerator_key_pressed_.clear();
    rasterization_scale_changed_.clear();
}

// The gate for calls that need a living view. A failure from enter is returned as it is and wins
// over invalid_state. After tear_down core_->surface is empty, so a method that uses the surface
// must pass this check first.
HRESULT Controller::usable(const char* method) const {
    if (const HRESULT entered = enter(method); FAILED(entered)) {
        return entered;
    }
    return core_->closed || browser().exited ? invalid_state : S_OK;
}

void Controller::focus_changed(bool gained) {
    // The event was posted, so the controller may have been closed since the window saw the focus
    // change.
    if (core_->closed) {
        return;
    }
    auto* sender = static_cast<ICoreWebView2Controller*>(this);
    if (gained) {
        got_focus_.raise(sender, static_cast<IUnknown*>(nullptr));
    } else {
        lost_focus_.raise(sender, static_cast<IUnknown*>(nullptr));
    }
}

// Keys with Ctrl or Alt held, and keys that type no character (function keys, arrows, ...),
// reach the host first, as the runtime documents.
bool Controller::key_pressed(UINT message, WPARAM key, LPARAM details) {
    // Returning false leaves the key to the child window.
    if (core_->closed || browser().exited) {
        return false;
    }
    // The high bit of GetKeyState means the key is held down. The WM_SYSKEY messages count as
    // modified too, since Windows sends them for keys pressed with Alt.
    const bool modified = (::GetKeyState(VK_CONTROL) & 0x8000) != 0 ||
                          (::GetKeyState(VK_MENU) & 0x8000) != 0 || message == WM_SYSKEYDOWN ||
                          message == WM_SYSKEYUP;
    // A key without a character maps to 0. Plain A maps to a character and stops here, while F5
    // and Ctrl+A go on to the host.
    const bool types_character = ::MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_CHAR) != 0;
    if (!modified && types_character) {
        return false;
    }
    // The host's answer is read from args right after the raise, so a handler has to mark the key
    // as handled before it returns.
    const auto args = make_object<AcceleratorKeyPressedArgs>(message, key, details);
    accelerator_key_pressed_.raise(static_cast<ICoreWebView2Controller*>(this), args.Get());
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    write_log(LogLine("accelerator_key")
                  .number("id", id())
                  .number("key", static_cast<std::int64_t>(key))
                  .boolean("down", down)
                  .boolean("handled", args->handled()));
    // Only the press acts; otherwise the release would reload or print a second time. The return
    // value stays the host's answer alone, so a key that browser_key acted on still returns false.
    if (!args->handled() && down) {
        browser_key(static_cast<UINT>(key));
    }
    return args->handled();
}

// What the runtime does with a key its host left alone while the browser keys are on: the
// reload keys reload, the print key prints.
void Controller::browser_key(UINT key) {
    // Starts as TRUE because the getter's result is ignored: if it fails without writing a value,
    // the browser keys count as on.
    BOOL enabled = TRUE;
    (void)web_view_->settings().get_AreBrowserAcceleratorKeysEnabled(&enabled);
    const bool ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
    // Alt rules the key out even together with Ctrl, which also covers AltGr, reported by Windows
    // as Ctrl+Alt.
    if (enabled == FALSE || (::GetKeyState(VK_MENU) & 0x8000) != 0) {
        return;
    }
    // Letter key codes are the upper-case characters, so 'R' matches with or without Shift. F5
    // reloads with Ctrl as well as alone.
    if (key == VK_F5 || (ctrl && key == 'R')) {
        (void)web_view_->Reload();
    } else if (ctrl && key == 'P') {
        write_log(LogLine("print").number("id", id()));
    }
}

// A minimised window's web view must be hidden (IsVisible FALSE), or the page goes on
// drawing for nobody; checked while the controller lives, logged once per minimising.
void Controller::watch_minimised() {
    // One check per timer, and each check sets up the next. The chain ends by itself once the
    // controller is destroyed or closed, because the early return skips the new timer. A window
    // minimised and restored between two checks goes unnoticed.
    post_after(std::chrono::milliseconds(200), [serial = serial()] {
        const auto controller = find_live_as<Controller>(serial);
        if (!controller || controller->core_->closed) {
            return;
        }
        // parent_ is read at each check, so a window set through put_ParentWindow is the one
        // watched from then on.
        const bool minimised = controller->parent_ != nullptr && ::IsIconic(controller->parent_);
        if (minimised && controller->visible_ != FALSE && !controller->minimised_logged_) {
            write_log(LogLine("visible_while_minimised").number("id", controller->id()));
        }
        // Stays true while the window is minimised with the view visible, which keeps later checks
        // silent. Restoring the window or hiding the view clears it at the next check, and a later
        // minimising is logged again.
        controller->minimised_logged_ = minimised && controller->visible_ != FALSE;
        controller->watch_minimised();
    });
}

void Controller::drop_file(const std::string& path) {
    if (core_->closed || browser().exited) {
        return;
    }
    // The drop is logged either way; the flag, set through put_AllowExternalDrop, decides only
    // whether the page is replaced by the dropped file.
    const bool navigates = core_->allow_external_drop;
    write_log(
        LogLine("drop").number("id", id()).text("path", path).boolean("navigated", navigates));
    if (navigates) {
        web_view_->navigate_to(platform::to_wide(file_uri(path)), true);
    }
}

void Controller::browser_process_exited() {
    // Nothing changes in the controller itself: its methods fail from now on because usable looks
    // at the shared exited flag, and the host can still call Close.
    web_view_->browser_process_exited();
}

HRESULT STDMETHODCALLTYPE Controller::get_IsVisible(BOOL* visible) {
    const HRESULT entered = usable("get_IsVisible");
    return FAILED(entered) ? entered : put_out(visible, visible_);
}

HRESULT STDMETHODCALLTYPE Controller::put_IsVisible(BOOL visible) {
    if (const HRESULT entered = usable("put_IsVisible"); FAILED(entered)) {
        return entered;
    }
    // Any nonzero value is stored as TRUE, so get_IsVisible gives back TRUE or FALSE whatever was
    // passed.
    visible_ = visible != FALSE ? TRUE : FALSE;
    core_->surface->show(visible_ != FALSE);
    write_log(LogLine("visible").number("id", id()).boolean("value", visible_ != FALSE));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_Bounds(RECT* bounds) {
    const HRESULT entered = usable("get_Bounds");
    return FAILED(entered) ? entered : put_out(bounds, bounds_);
}

HRESULT STDMETHODCALLTYPE Controller::put_Bounds(RECT bounds) {
    if (const HRESULT entered = usable("put_Bounds"); FAILED(entered)) {
        return entered;
    }
    bounds_ = bounds;
    core_->surface->place(bounds);
    // The log holds position and size instead of the four edges: left 10, top 20, right 810,
    // bottom 620 is written as x 10, y 20, width 800, height 600.
    write_log(LogLine("bounds")
                  .number("id", id())
                  .number("x", bounds.left)
                  .number("y", bounds.top)
                  .number("width", bounds.right - bounds.left)
                  .number("height", bounds.bottom - bounds.top));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_ZoomFactor(double* factor) {
    const HRESULT entered = usable("get_ZoomFactor");
    return FAILED(entered) ? entered : put_out(factor, zoom_factor_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ZoomFactor(double factor) {
    if (const HRESULT entered = usable("put_ZoomFactor"); FAILED(entered)) {
        return entered;
    }
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused together with zero and negative factors.
    if (!(factor > 0.0)) {
        return E_INVALIDARG;
    }
    // Setting the current factor again succeeds without an event.
    if (factor != zoom_factor_) {
        zoom_factor_ = factor;
        // Posted, so the host's handler runs after this call has returned, and not at all if the
        // controller is closed first. The event carries no value: if the factor goes from 1 to 1.5
        // and then to 2 before the queue runs, two events are raised and both handlers read 2.
        post([serial = serial()] {
            if (const auto controller = find_live_as<Controller>(serial);
                controller && !controller->core_->closed) {
                controller->zoom_factor_changed_.raise(
                    static_cast<ICoreWebView2Controller*>(controller.Get()),
                    static_cast<IUnknown*>(nullptr));
            }
        });
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::SetBoundsAndZoomFactor(RECT bounds, double factor) {
    if (const HRESULT entered = usable("SetBoundsAndZoomFactor"); FAILED(entered)) {
        return entered;
    }
    // The zoom goes first because its value can be refused; the bounds are then left as they were.
    // Both setters run their own usable check, so enter is called under three method names for one
    // host call.
    if (const HRESULT zoomed = put_ZoomFactor(factor); FAILED(zoomed)) {
        return zoomed;
    }
    return put_Bounds(bounds);
}

HRESULT STDMETHODCALLTYPE Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (const HRESULT entered = usable("MoveFocus"); FAILED(entered)) {
        return entered;
    }
    // The reason is only logged; it does not change where the focus goes. The host's GotFocus
    // event follows later, through the surface's focus callback and a post.
    write_log(
        LogLine("focus").number("id", id()).number("reason", static_cast<std::int64_t>(reason)));
    ::SetFocus(core_->surface->handle());
    return S_OK;
}

// Defines the add and remove pair of one event. Adding needs a usable controller, but removing
// asks only enter, so a host can still unregister its handlers after Close or after the browser
// process has exited. The method name given to enter is built from the event's name, such as
// "add_GotFocus".
#define BREVIX_STANDIN_EVENT(name, member, handler_type)                                \
    HRESULT STDMETHODCALLTYPE Controller::add_##name(handler_type* handler,             \
                                                     EventRegistrationToken* token) {   \
        const HRESULT entered = usable("add_" #name);                                   \
        return FAILED(entered) ? entered : member.add(handler, token);                  \
    }                                                                                   \
    HRESULT STDMETHODCALLTYPE Controller::remove_##name(EventRegistrationToken token) { \
        const HRESULT entered = enter("remove_" #name);                                 \
        return FAILED(entered) ? entered : member.remove(token);                        \
    }
BREVIX_STANDIN_EVENT(ZoomFactorChanged, zoom_factor_changed_,
                     ICoreWebView2ZoomFactorChangedEventHandler)
BREVIX_STANDIN_EVENT(MoveFocusRequested, move_focus_requested_,
                     ICoreWebView2MoveFocusRequestedEventHandler)
BREVIX_STANDIN_EVENT(GotFocus, got_focus_, ICoreWebView2FocusChangedEventHandler)
BREVIX_STANDIN_EVENT(LostFocus, lost_focus_, ICoreWebView2FocusChangedEventHandler)
BREVIX_STANDIN_EVENT(AcceleratorKeyPressed, accelerator_key_pressed_,
                     ICoreWebView2AcceleratorKeyPressedEventHandler)
BREVIX_STANDIN_EVENT(RasterizationScaleChanged, rasterization_scale_changed_,
                     ICoreWebView2RasterizationScaleChangedEventHandler)
#undef BREVIX_STANDIN_EVENT

HRESULT STDMETHODCALLTYPE Controller::get_ParentWindow(HWND* parent) {
    const HRESULT entered = usable("get_ParentWindow");
    return FAILED(entered) ? entered : put_out(parent, parent_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ParentWindow(HWND parent) {
    if (const HRESULT entered = usable("put_ParentWindow"); FAILED(entered)) {
        return entered;
    }
    // Null is refused as well, so a host cannot detach the view from its parent this way.
    if (parent == nullptr || ::IsWindow(parent) == FALSE) {
        return E_INVALIDARG;
    }
    // Also moves the minimised check to the new window, since watch_minimised reads this member.
    parent_ = parent;
    core_->surface->reparent(parent);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::NotifyParentWindowPositionChanged() {
    if (const HRESULT entered = usable("NotifyParentWindowPositionChanged"); FAILED(entered)) {
        return entered;
    }
    // The move leaves a trace in the log and changes no state.
    write_log(LogLine("parent_moved").number("id", id()));
    return S_OK;
}

// Works after the browser process is gone too: it is how a host lets go of a dead view.
HRESULT STDMETHODCALLTYPE Controller::Close() {
    // Asks enter instead of usable, which would refuse a controller whose browser process has
    // exited.
    if (const HRESULT entered = enter("Close"); FAILED(entered)) {
        return entered;
    }
    // Closing twice succeeds and logs one line. The destructor calls tear_down directly, so a
    // "close" line means that the host called Close.
    if (core_->closed) {
        return S_OK;
    }
    write_log(LogLine("close").number("id", id()));
    tear_down();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_CoreWebView2(ICoreWebView2** web_view) {
    const HRESULT entered = usable("get_CoreWebView2");
    return FAILED(entered) ? entered : put_out_object<ICoreWebView2>(web_view, web_view_.Get());
}

HRESULT STDMETHODCALLTYPE Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) {
    const HRESULT entered = usable("get_DefaultBackgroundColor");
    return FAILED(entered) ? entered : put_out(colour, background_);
}

HRESULT STDMETHODCALLTYPE Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) {
    if (const HRESULT entered = usable("put_DefaultBackgroundColor"); FAILED(entered)) {
        return entered;
    }
    // Kept for the getter and logged; the surface is not told about the colour.
    background_ = colour;
    write_log(LogLine("background")
                  .number("id", id())
                  .number("red", colour.R)
                  .number("green", colour.G)
                  .number("blue", colour.B)
                  .number("alpha", colour.A));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_RasterizationScale(double* scale) {
    const HRESULT entered = usable("get_RasterizationScale");
    return FAILED(entered) ? entered : put_out(scale, rasterization_scale_);
}

HRESULT STDMETHODCALLTYPE Controller::put_RasterizationScale(double scale) {
    if (const HRESULT entered = usable("put_RasterizationScale"); FAILED(entered)) {
        return entered;
    }
    // The same test as for the zoom factor: NaN, zero and negative scales are refused, and the old
    // scale stays.
    if (!(scale > 0.0)) {
        return E_INVALIDARG;
    }
    rasterization_scale_ = scale;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_ShouldDetectMonitorScaleChanges(BOOL* detect) {
    const HRESULT entered = usable("get_ShouldDetectMonitorScaleChanges");
    return FAILED(entered) ? entered : put_out(detect, detect_monitor_scale_);
}

HRESULT STDMETHODCALLTYPE Controller::put_ShouldDetectMonitorScaleChanges(BOOL detect) {
    if (const HRESULT entered = usable("put_ShouldDetectMonitorScaleChanges"); FAILED(entered)) {
        return entered;
    }
    // Kept exactly as passed, without the reduction to TRUE or FALSE that put_IsVisible does.
    detect_monitor_scale_ = detect;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) {
    const HRESULT entered = usable("get_BoundsMode");
    return FAILED(entered) ? entered : put_out(mode, bounds_mode_);
}

HRESULT STDMETHODCALLTYPE Controller::put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) {
    if (const HRESULT entered = usable("put_BoundsMode"); FAILED(entered)) {
        return entered;
    }
    bounds_mode_ = mode;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Controller::get_AllowExternalDrop(BOOL* allow) {
    const HRESULT entered = usable("get_AllowExternalDrop");
    return FAILED(entered) ? entered
                           : put_out<BOOL>(allow, core_->allow_external_drop ? TRUE : FALSE);
}

HRESULT STDMETHODCALLTYPE Controller::put_AllowExternalDrop(BOOL allow) {
    if (const HRESULT entered = usable("put_AllowExternalDrop"); FAILED(entered)) {
        return entered;
    }
    // Lives in core_ rather than in the controller, so the web view shares it; drop_file reads it
    // at the moment of the drop, and a change counts from the next drop on.
    core_->allow_external_drop = allow != FALSE;
    write_log(LogLine("setting")
                  .number("id", id())
                  .text("name", std::string_view("AllowExternalDrop"))
                  .boolean("value", allow != FALSE));
    return S_OK;
}

}  // namespace brevix::standin
