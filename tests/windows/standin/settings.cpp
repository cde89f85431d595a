/*
 * Holds one view's settings in memory and logs each accepted change with the view's id; nothing
 * here acts on the values. The on/off settings share get and put, where one Switch value selects
 * both the stored flag and the name used for the thread check and the log. The user agent and the
 * PDF toolbar items have accessors of their own.
 */
#include "standin/settings.hpp"

#include "standin/log.hpp"

namespace brevix::standin {

namespace {

// Indexed by Settings::Switch, so the order has to match that enum. One name too many does not
// compile, but one too few does and leaves a null pointer at the end.
constexpr std::array<const char*, Settings::switch_count> switch_names = {
    "IsScriptEnabled",
    "IsWebMessageEnabled",
    "AreDefaultScriptDialogsEnabled",
    "IsStatusBarEnabled",
    "AreDevToolsEnabled",
    "AreDefaultContextMenusEnabled",
    "AreHostObjectsAllowed",
    "IsZoomControlEnabled",
    "IsBuiltInErrorPageEnabled",
    "AreBrowserAcceleratorKeysEnabled",
    "IsPasswordAutosaveEnabled",
    "IsGeneralAutofillEnabled",
    "IsPinchZoomEnabled",
    "IsSwipeNavigationEnabled",
    "IsReputationCheckingRequired",
    "IsNonClientRegionSupportEnabled",
};

std::string getter_name(Settings::Switch which) {
    return std::string("get_") + switch_names[which];
}

std::string setter_name(Settings::Switch which) {
    return std::string("put_") + switch_names[which];
}

}  // namespace

HRESULT Settings::get(Switch which, BOOL* value) const {
    // The temporary string lives until enter() returns, which is as long as its c_str() is needed.
    const HRESULT entered = enter(getter_name(which).c_str());
    return FAILED(entered) ? entered : put_out<BOOL>(value, switches_[which] ? TRUE : FALSE);
}

HRESULT Settings::put(Switch which, BOOL value) {
    if (const HRESULT entered = enter(setter_name(which).c_str()); FAILED(entered)) {
        return entered;
    }
    // Any non-zero BOOL counts as on: 5 is stored as true and read back as TRUE, which is 1.
    switches_[which] = value != FALSE;
    write_log(LogLine("setting")
                  .number("id", view_id_)
                  .text("name", std::string_view(switch_names[which]))
                  .boolean("value", value != FALSE));
    return S_OK;
}

// Each call hands out a fresh copy, which the caller has to free.
HRESULT STDMETHODCALLTYPE Settings::get_UserAgent(LPWSTR* value) {
    const HRESULT entered = enter("get_UserAgent");
    return FAILED(entered) ? entered : co_task_text(user_agent_, value);
}

HRESULT STDMETHODCALLTYPE Settings::put_UserAgent(LPCWSTR value) {
    if (const HRESULT entered = enter("put_UserAgent"); FAILED(entered)) {
        return entered;
    }
    // Null is refused before anything is changed or logged; an empty string is stored like any
    // other.
    if (value == nullptr) {
        return E_POINTER;
    }
    user_agent_ = value;
    write_log(LogLine("setting")
                  .number("id", view_id_)
                  .text("name", std::string_view("UserAgent"))
                  .text("value", std::wstring_view(user_agent_)));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
Settings::get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS* value) {
    const HRESULT entered = enter("get_HiddenPdfToolbarItems");
    return FAILED(entered) ? entered : put_out(value, hidden_pdf_items_);
}

HRESULT STDMETHODCALLTYPE
Settings::put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS value) {
    if (const HRESULT entered = enter("put_HiddenPdfToolbarItems"); FAILED(entered)) {
        return entered;
    }
    // Stored as given, without a check of the bits, and logged as a plain number.
    hidden_pdf_items_ = value;
    write_log(LogLine("setting")
                  .number("id", view_id_)
                  .text("name", std::string_view("HiddenPdfToolbarItems"))
                  .number("value", static_cast<std::int64_t>(value)));
    return S_OK;
}

}  // namespace brevix::standin
