/*
 * Turns the user's light-or-dark registry setting into a window background colour and a title-bar
 * attribute, keeping no state, so a theme change shows only after a fresh read and fresh calls.
 */
#include "shell/win32/theme_win32.hpp"

#include <dwmapi.h>

#include <string_view>

namespace brevix::shell::win32 {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE: 20 from Windows 10 20H1 on, 19 before it (1809 to 1909).
constexpr DWORD immersive_dark_mode = 20;
constexpr DWORD immersive_dark_mode_before_20h1 = 19;

}  // namespace

AppTheme app_theme_from(std::optional<DWORD> apps_use_light_theme) {
    return apps_use_light_theme && *apps_use_light_theme == 0 ? AppTheme::dark : AppTheme::light;
}

AppTheme system_app_theme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The status must be checked: after a failed read, or a value that is not a DWORD, a leftover
    // 0 would count as dark.
    const LSTATUS read = ::RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return app_theme_from(read == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt);
}

bool names_theme_change(LPARAM area) {
    const auto* name = reinterpret_cast<const wchar_t*>(area);
    // The null test comes first because a string view cannot be built from null.
    return name != nullptr && std::wstring_view(name) == L"ImmersiveColorSet";
}

COLORREF background_colour(AppTheme theme) {
    // Windows' own dark window background.
    return theme == AppTheme::dark ? RGB(0x20, 0x20, 0x20) : ::GetSysColor(COLOR_WINDOW);
}

void apply_frame_theme(HWND window, AppTheme theme) {
    // FALSE is written too, so a dark frame can turn light again.
    const BOOL dark = theme == AppTheme::dark ? TRUE : FALSE;
    if (FAILED(::DwmSetWindowAttribute(window, immersive_dark_mode, &dark, sizeof dark))) {
        (void)::DwmSetWindowAttribute(window, immersive_dark_mode_before_20h1, &dark, sizeof dark);
    }
}

}  // namespace brevix::shell::win32
