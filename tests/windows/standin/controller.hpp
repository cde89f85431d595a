/*
 * Declares the object a host gets for a created web view: it answers the SDK's controller
 * interfaces and keeps the state on the window side, such as bounds, zoom, scale and background.
 * Environment makes one when a ViewCore with a number and a surface is ready, and hands it to the
 * host's completion handler. From then on the host drives it through the interface methods and
 * registers its event handlers, which are kept in one list per event. The page side is a separate
 * WebView object to which this one holds a reference.
 */
#pragma once
// ICoreWebView2Controller up to Controller4: the child window's place, visibility and focus,
// and the host's notifications; Close tears the web view down at once.

#include "standin/web_view.hpp"

namespace brevix::standin {

class Environment;

// Each of the four controller interfaces derives from the one before it, so the single base
// ICoreWebView2Controller4 brings in the methods of them all.
class Controller final : public StandinObject<Controller, ICoreWebView2Controller4> {
public:
    static constexpr const char* interface_name = "ICoreWebView2Controller";
    using Answered = std::tuple<ICoreWebView2Controller, ICoreWebView2Controller2,
                                ICoreWebView2Controller3, ICoreWebView2Controller4>;

    // Both arguments are taken by value and handed over. complete_controller passes a core whose
    // id and surface are already filled in, and makes no controller for a failed request.
    Controller(ComPtr<ICoreWebView2Environment> environment, std::shared_ptr<ViewCore> core);
    ~Controller() override;

    // The number given out when the host asked for the controller. A request that fails later uses
    // one up too, so the ids of existing controllers can have gaps.
    [[nodiscard]] int id() const { return core_->id; }
    // A borrowed reference without AddRef: it is good only while web_view_ holds the object, so a
    // caller that needs it longer takes a ComPtr.
    [[nodiscard]] WebView& web_view() const { return *web_view_.Get(); }
    // A file dragged from outside the program and dropped on the web view.
    void drop_file(const std::string& path);
    void browser_process_exited();

    // The order of these declarations is free, since an override takes the vtable slot that the
    // SDK's interface fixed.
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
    HRESULT STDMETHODCALLTYPE
    add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                          EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE
    add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                              EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;

    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override;

    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override;
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override;
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* detect) override;
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL detect) override;
    HRESULT STDMETHODCALLTYPE
    add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                  EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE
    remove_RasterizationScaleChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override;
    HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override;

    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;

private:
    HRESULT usable(const char* method) const;
    void focus_changed(bool gained);
    bool key_pressed(UINT message, WPARAM key, LPARAM details);
    void browser_key(UINT key);
    void watch_minimised();
    void tear_down();

    ComPtr<ICoreWebView2Environment> environment_;
    // Members are destroyed in reverse order, so web_view_ goes before the core and the core
    // before the environment. Keep these three in this order.
    std::shared_ptr<ViewCore> core_;
    ComPtr<WebView> web_view_;
    // A plain handle without ownership: the window can be destroyed while this value still names
    // it. It has no initial value here, so the constructor must set it.
    HWND parent_;
    RECT bounds_{};
    BOOL visible_ = TRUE;
    bool minimised_logged_ = false;
    double zoom_factor_ = 1.0;
    // The SDK's colour struct starts with alpha, followed by red, green and blue; this is opaque
    // white.
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
    double rasterization_scale_ = 1.0;
    BOOL detect_monitor_scale_ = TRUE;
    COREWEBVIEW2_BOUNDS_MODE bounds_mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;

    EventHandlers<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed_;
    EventHandlers<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_;
    // Got and lost focus share one handler type, so the compiler can't notice a handler added to
    // the wrong one of these two lists.
    EventHandlers<ICoreWebView2FocusChangedEventHandler> got_focus_;
    EventHandlers<ICoreWebView2FocusChangedEventHandler> lost_focus_;
    EventHandlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_;
    EventHandlers<ICoreWebView2RasterizationScaleChangedEventHandler> rasterization_scale_changed_;
};

}  // namespace brevix::standin
