/*
 * Shows a small modal dialog with a text field, without a resource file: the template is written
 * into memory word by word and passed to Windows. ask_for_text lays out the controls, then blocks
 * in the dialog call while prompt_procedure handles the messages. The two share a PromptState on
 * the caller's stack, whose address travels as the dialog's creation parameter and is then kept in
 * the dialog's own user data. The procedure fills in the answer before it ends the dialog, and the
 * dialog's result decides whether that answer is returned.
 */
#include "shell/win32/prompt_dialog_win32.hpp"

#include <string_view>
#include <vector>

namespace brevix::shell::win32 {

namespace {

// Must differ from the text field's id and from IDOK and IDCANCEL, since controls are looked up
// and commands told apart by id.
constexpr int message_id = 100;

// Sizes in dialog units, which follow the dialog font and the monitor's DPI.
constexpr short dialog_width = 260;
constexpr short margin = 7;
constexpr short message_height = 32;
constexpr short field_height = 14;
constexpr short button_width = 50;
constexpr short button_height = 14;

// The numbers by which a dialog template names the predefined window classes; add_item writes each
// behind the 0xFFFF marker.
constexpr WORD button_class = 0x0080;
constexpr WORD edit_class = 0x0081;
constexpr WORD static_class = 0x0082;

// A dialog template built in memory, in the layout DialogBoxIndirectParamW reads: words,
// with each item starting on a 4-byte boundary.
class DialogTemplate {
public:
    // Writes the header, whose field order is fixed by the format. `item_count` must equal the
    // number of add_item calls that follow, because Windows reads that many items. The font size
    // and name at the end belong there because DS_SHELLFONT includes the DS_SETFONT flag.
    DialogTemplate(std::wstring_view title, short height, WORD item_count) {
        add_dword(DS_MODALFRAME | DS_SHELLFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        add_dword(0);  // extended style
        words_.push_back(item_count);
        add_rectangle(0, 0, dialog_width, height);
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard dialog class
        add_text(title);
        words_.push_back(9);  // point size of the shell's dialog font
        add_text(L"MS Shell Dlg");
    }

    void add_item(WORD item_class, std::wstring_view text, DWORD style, short x, short y,
                  short width, short height, WORD id) {
        // An odd count of 2-byte words ends off a 4-byte boundary. With the title "Ask" the header
        // takes 29 words, so one zero word is added and the first item starts at word 30, byte
        // 120.
        if (words_.size() % 2 != 0) {
            words_.push_back(0);
        }
        add_dword(style | WS_CHILD | WS_VISIBLE);
        add_dword(0);  // extended style
        add_rectangle(x, y, width, height);
        words_.push_back(id);
        words_.push_back(0xFFFF);  // a predefined class by its number
        words_.push_back(item_class);
        add_text(text);
        words_.push_back(0);  // no creation data
    }

    // The pointer goes into the vector's storage, so it is valid only until the next add_item and
    // while this object lives.
    [[nodiscard]] const DLGTEMPLATE* get() const {
        return reinterpret_cast<const DLGTEMPLATE*>(words_.data());
    }

private:
    void add_dword(DWORD value) {
        // Low word first, as a DWORD lies in memory on Windows: 0x80C80000 becomes 0x0000, then
        // 0x80C8.
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void add_rectangle(short x, short y, short width, short height) {
        for (const short value : {x, y, width, height}) {
            words_.push_back(static_cast<WORD>(value));
        }
    }
    void add_text(std::wstring_view text) {
        words_.insert(words_.end(), text.begin(), text.end());
        words_.push_back(0);
    }

    // DWORD-aligned storage: std::vector's allocation is aligned for any fundamental type.
    std::vector<WORD> words_;
};

struct PromptState {
    // Borrowed from the caller of ask_for_text, which outlives the modal dialog.
    const PromptTexts* texts = nullptr;
    std::optional<std::wstring> answer;
};

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            const auto* state = reinterpret_cast<const PromptState*>(lparam);
            HWND field = ::GetDlgItem(dialog, prompt_text_field_id);
            ::SetWindowTextW(field, state->texts->default_text.c_str());
            ::SendMessageW(field, EM_SETSEL, 0, -1);
            ::SetFocus(field);
            // Returning TRUE would let the dialog manager set the focus itself.
            return FALSE;  // the focus is set
        }
        case WM_COMMAND: {
            // The low word is the control's id. The field's own notifications arrive as WM_COMMAND
            // too and are turned away by the check below. Escape and the title bar's close button
            // come in as IDCANCEL.
            const int command = LOWORD(wparam);
            if (command != IDOK && command != IDCANCEL) {
                return FALSE;
            }
            auto* state = reinterpret_cast<PromptState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
            if (command == IDOK && state != nullptr) {
                HWND field = ::GetDlgItem(dialog, prompt_text_field_id);
                // The reported length leaves out the terminator, hence the extra character. For
                // "abc" the buffer has 4 characters, GetWindowTextW returns 3, and the resize
                // drops the terminator. An empty field gives an empty string, which is still an
                // answer, unlike Cancel.
                std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1,
                                  L'\0');
                text.resize(static_cast<std::size_t>(
                    ::GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
                state->answer = std::move(text);
            }
            ::EndDialog(dialog, command);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

std::optional<std::wstring> ask_for_text(HWND owner, const PromptTexts& texts) {
    // In dialog units the field starts at 7 + 32 + 4 = 43, the buttons at 43 + 14 + 8 = 65, and
    // the height is 65 + 14 + 7 = 86.
    constexpr short field_top = margin + message_height + 4;
    constexpr short buttons_top = field_top + field_height + 8;
    constexpr short height = buttons_top + button_height + margin;
    constexpr short field_width = dialog_width - 2 * margin;
    DialogTemplate dialog(texts.title, height, 4);
    // SS_NOPREFIX shows an "&" in the page's message as it is, instead of underlining the next
    // letter.
    dialog.add_item(static_class, texts.message, SS_LEFT | SS_NOPREFIX, margin, margin, field_width,
                    message_height, message_id);
    dialog.add_item(edit_class, L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, margin, field_top,
                    field_width, field_height, prompt_text_field_id);
    dialog.add_item(button_class, texts.ok, BS_DEFPUSHBUTTON | WS_TABSTOP,
                    dialog_width - margin - 2 * button_width - 4, buttons_top, button_width,
                    button_height, IDOK);
    dialog.add_item(button_class, texts.cancel, BS_PUSHBUTTON | WS_TABSTOP,
                    dialog_width - margin - button_width, buttons_top, button_width, button_height,
                    IDCANCEL);
    // Can live on the stack because the call below returns only after the dialog is gone.
    PromptState state{&texts, std::nullopt};
    const INT_PTR result =
        ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner,
                                  &prompt_procedure, reinterpret_cast<LPARAM>(&state));
    // A dialog that could not be made returns 0 or -1, neither of which is IDOK, so it gives
    // nothing, as Cancel does.
    return result == IDOK ? state.answer : std::nullopt;
}

}  // namespace brevix::shell::win32
