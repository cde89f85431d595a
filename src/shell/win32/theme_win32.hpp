#pragma once
// The system's app theme (Settings > Personalisation > Colours: light or dark) and what the
// windows take from it: a dark title bar, and a dark background before the page paints, so
// that a dark page does not flash white.

#include <windows.h>

#include <optional>

namespace brevix::shell::win32 {

enum class AppTheme { light, dark };

// The theme that HKCU\...\Themes\Personalize's AppsUseLightTheme value asks for: dark only
// when the value is there and 0 (older systems have no such value, and are light).
[[nodiscard]] AppTheme app_theme_from(std::optional<DWORD> apps_use_light_theme);

// The theme the user chose, read now.
[[nodiscard]] AppTheme system_app_theme();

// Whether a WM_SETTINGCHANGE's area names a change of the theme.
[[nodiscard]] bool names_theme_change(LPARAM area);

// What shows where the page has not painted yet.
[[nodiscard]] COLORREF background_colour(AppTheme theme);

// The title bar and frame of `window` in the theme's colours (a system that cannot ignores it).
void apply_frame_theme(HWND window, AppTheme theme);

}  // namespace brevix::shell::win32
