// Drives the installer's windows for the installer test under Wine, as a user would:
//
//   installer_driver message-box   waits for a message box of the installer, prints its text
//                                  (UTF-8) and answers No
//   installer_driver finish-page   clicks through the installer's pages up to the finish
//                                  page, prints "run-checked" or "run-unchecked" for its
//                                  "Run" box, and closes the installer there
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Both uses of this id are in this program: a dialog that has such a control counts as a message
// box, and the text is read from it.
constexpr int message_box_text_id = 0xFFFF;
// These equal IDOK and IDCANCEL. Sent as the wParam of WM_COMMAND, whose high word is then 0
// (BN_CLICKED), the id reads as a click on that button.
constexpr int next_button_id = 1;
constexpr int cancel_button_id = 2;

// Carries the question into the enumeration callback and the answer out of it: message_box says
// which kind is wanted, and found stays null if no window fitted.
struct WindowSearch {
    HWND found = nullptr;
    bool message_box = false;
};

// The installer's windows are this process's siblings: dialogs (#32770) of another process.
BOOL CALLBACK find_installer_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    wchar_t class_name[64] = {};
    GetClassNameW(window, class_name, 64);
    if (std::wstring(class_name) != L"#32770" || !IsWindowVisible(window)) {
        return TRUE;
    }
    const bool is_message_box = GetDlgItem(window, message_box_text_id) != nullptr;
    // The first visible dialog of the wanted kind wins, and FALSE ends the enumeration there.
    // EnumWindows then returns FALSE as well, so the caller goes by found and not by that result.
    if (is_message_box == search->message_box) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// Looks first and sleeps after, so a window that is already up is returned at once. 1800 tries 100
// ms apart make about three minutes of waiting before the answer is null.
HWND wait_for_window(bool message_box) {
    for (int attempt = 0; attempt < 1800; ++attempt) {
        WindowSearch search{nullptr, message_box};
        EnumWindows(find_installer_window, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            return search.found;
        }
        Sleep(100);
    }
    return nullptr;
}

std::string utf8(const std::wstring& text) {
    // With length -1 the size includes the terminator: for "No" it is 3, the string gets 2
    // characters, and the second call writes its null onto the string's own terminator. A failed
    // conversion gives 0, which must not become -1 and then a huge length.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, result.data(), size, nullptr, nullptr);
    return result;
}

// checked holds the state of the last box seen, so it is only meaningful when checkboxes is 1,
// which the caller requires.
struct CheckboxSearch {
    int checkboxes = 0;
    bool checked = false;
};

BOOL CALLBACK find_checkbox(HWND child, LPARAM parameter) {
    auto* search = reinterpret_cast<CheckboxSearch*>(parameter);
    wchar_t class_name[64] = {};
    GetClassNameW(child, class_name, 64);
    // Push buttons, group boxes and checkboxes share the class "Button"; the type sits in the low
    // bits of the style, so the other style bits are masked off before comparing.
    const auto style = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
    if (std::wstring(class_name) == L"Button" && IsWindowVisible(child) &&
        (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX)) {
        ++search->checkboxes;
        search->checked = SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    return TRUE;
}

int read_message_box() {
    HWND box = wait_for_window(true);
    if (box == nullptr) {
        std::fputs("no message box\n", stderr);
        return 1;
    }
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, message_box_text_id, text, 2048);
    std::printf("%s\n", utf8(text).c_str());
    // The text goes out before the box is answered, so a reader has it before the installer moves
    // on.
    std::fflush(stdout);
    // Posted, not sent: the driver does not wait for the installer to act on the answer.
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    return 0;
}

// Each round looks up the window afresh, tests for the finish page and only then clicks Next, as
// the same button id would close the installer there. Rounds are not pages: one that finds Next
// disabled, as while files are copied, just waits. Returns the exit code.
int run_to_finish_page() {
    // Licence, folder, progress and finish: the finish page is the one with the "Run" box.
    for (int page = 0; page < 40; ++page) {
        HWND installer = wait_for_window(false);
        if (installer == nullptr) {
            std::fputs("no installer window\n", stderr);
            return 1;
        }
        CheckboxSearch search;
        EnumChildWindows(installer, find_checkbox, reinterpret_cast<LPARAM>(&search));
        HWND cancel = GetDlgItem(installer, cancel_button_id);
        // One visible checkbox is not enough, since an earlier page may have one too; Cancel must
        // also be missing or disabled, as there is nothing left to cancel.
        const bool finish_page = search.checkboxes == 1 && (cancel == nullptr || !IsWindowEnabled(cancel));
        if (finish_page) {
            std::printf("%s\n", search.checked ? "run-checked" : "run-unchecked");
            std::fflush(stdout);
            // Unticked first, so that closing the installer starts nothing.
            EnumChildWindows(installer, [](HWND child, LPARAM) -> BOOL {
                wchar_t class_name[64] = {};
                GetClassNameW(child, class_name, 64);
                if (std::wstring(class_name) == L"Button") {
                    const auto style = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
                    if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX) {
                        // Sent, so the box is cleared before the click below goes out. Hidden
                        // boxes are cleared too, though the count above leaves them out.
                        SendMessageW(child, BM_SETCHECK, BST_UNCHECKED, 0);
                    }
                }
                return TRUE;
            }, 0);
            SendMessageW(installer, WM_COMMAND, next_button_id, 0);
            return 0;
        }
        HWND next = GetDlgItem(installer, next_button_id);
        if (next != nullptr && IsWindowEnabled(next)) {
            SendMessageW(installer, WM_COMMAND, next_button_id, 0);
        }
        // Forty rounds of half a second give the pages about 20 seconds, besides the time spent
        // waiting for a window.
        Sleep(500);
    }
    std::fputs("the finish page never came\n", stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "message-box") {
        return read_message_box();
    }
    if (command == "finish-page") {
        return run_to_finish_page();
    }
    // Exit code 2 marks a wrong call; 1 means that an awaited window or page did not come.
    std::fputs("usage: installer_driver message-box | finish-page\n", stderr);
    return 2;
}
