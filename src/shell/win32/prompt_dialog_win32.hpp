#pragma once
// A page's prompt(): its message, a text field holding the page's default text, OK and
// Cancel, titled like the shell's other dialogs. A message box has no text field.

#include <windows.h>

#include <optional>
#include <string>

namespace brevix::shell::win32 {

// The control id of the text field, for whoever drives the dialog from outside.
inline constexpr int prompt_text_field_id = 101;

struct PromptTexts {
    std::wstring title;
    std::wstring message;
    std::wstring default_text;
    std::wstring ok;
    std::wstring cancel;
};

// Shows the dialog modal to `owner` (none: on its own) and waits for the answer: the text in
// the field on OK, nothing on Cancel or when the dialog cannot be shown.
[[nodiscard]] std::optional<std::wstring> ask_for_text(HWND owner, const PromptTexts& texts);

}  // namespace brevix::shell::win32
