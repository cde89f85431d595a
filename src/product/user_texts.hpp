#pragma once
// Every text that the shell shows or prints for its user, in one place.

#include <string_view>

namespace brevix::texts {

// Begins every line the program writes to standard error, the window shell's included.
inline constexpr std::string_view diagnostic_prefix = "[brevix] ";

inline constexpr std::string_view backend_missing =
    "安裝不完整：找不到後端程式（backend/velmar-backend）。請重新安裝。";
// Followed directly by the launch error's text.
inline constexpr std::string_view backend_start_failed_prefix = "後端啟動失敗：";
inline constexpr std::string_view backend_not_ready =
    "後端在 90 秒內沒有就緒。防毒軟體可能正在掃描，請再開一次；持續失敗請聯絡開發者。";
inline constexpr std::string_view main_window_failed = "無法建立主視窗。";
// A second start of the same user, on standard error only.
inline constexpr std::string_view already_running = "Brevix 已在執行，已將它的視窗移到最前面。";
inline constexpr std::string_view running_instance_silent =
    "Brevix 已在執行，但沒有回應。請稍後再開一次。";
// Fatal, on standard error only, each followed by the underlying error.
inline constexpr std::string_view no_local_port = "無法取得本機埠";
inline constexpr std::string_view no_resource_dir = "找不到資源目錄";
// The window shell's own start-up failure: its name, a blank, shell_start_failed_suffix, then
// ": " and the cause. Its name also begins its line when the display connection is lost.
inline constexpr std::string_view shell_name = "brevix-shell";
inline constexpr std::string_view shell_start_failed_suffix = "啟動失敗";
// Windows only, shown in a message box and followed by " (" + the cause + ")": the system has
// no usable WebView2 Runtime, or it failed so that the program must end.
inline constexpr std::string_view missing_web_runtime =
    "Brevix 需要 Microsoft Edge WebView2 Runtime 才能顯示視窗，但這部電腦上找不到可用的版本。"
    "請從 https://developer.microsoft.com/microsoft-edge/webview2/ 下載並安裝 Evergreen "
    "版 WebView2 Runtime，然後重新啟動 Brevix。";
inline constexpr std::string_view web_runtime_failed =
    "Brevix 的網頁顯示元件發生錯誤，程式必須結束。請重新啟動 Brevix；"
    "若問題持續發生，請重新安裝 Microsoft Edge WebView2 Runtime。";
// The shell's dialogs for what a page raises: buttons, and the question before a page with
// unsaved work is left (closing the main window, or the page leaving itself).
inline constexpr std::string_view dialog_ok = "確定";
inline constexpr std::string_view dialog_cancel = "取消";
inline constexpr std::string_view leave_page_question =
    "要離開這個頁面嗎？你所做的變更可能不會儲存。";
inline constexpr std::string_view leave_page = "離開";
inline constexpr std::string_view stay_on_page = "留在此頁";
// The loading page's hint line is written in ui/loading.html.

// The page in the main window when the backend's page cannot be loaded (the backend ended or
// stopped answering) or the page's process keeps ending; the address and the engine's reason
// follow in small print.
inline constexpr std::string_view load_failed_heading = "知識庫沒有回應";
inline constexpr std::string_view load_failed_explanation =
    "無法載入知識庫的頁面，它可能已經結束或暫時沒有回應。請稍後再重新載入。";
inline constexpr std::string_view load_failed_reload = "重新載入";

// The main window's find bar, download notices and link messages. A "_" marks the letter
// that Alt takes to the button.
inline constexpr std::string_view find_placeholder = "在頁面中尋找";
inline constexpr std::string_view find_previous = "上一個";
inline constexpr std::string_view find_next = "下一個";
inline constexpr std::string_view find_none = "找不到";
// Around the number of matches: "找到 3 項".
inline constexpr std::string_view find_count_prefix = "找到 ";
inline constexpr std::string_view find_count_suffix = " 項";
// Each followed directly by the file's name.
inline constexpr std::string_view download_finished_prefix = "下載完成：";
inline constexpr std::string_view download_failed_prefix = "下載失敗：";
inline constexpr std::string_view download_open = "開啟（_O）";
inline constexpr std::string_view download_show_in_folder = "在資料夾中顯示（_F）";
// Followed directly by the file's name; replaces the notice's text when opening failed.
inline constexpr std::string_view download_open_failed_prefix =
    "找不到可以開啟這個檔案的程式：";
inline constexpr std::string_view download_folder_failed_prefix =
    "找不到可以顯示資料夾的程式：";
// Follows those two texts, directly followed by the folder that holds the file.
inline constexpr std::string_view download_location_prefix = "。檔案位於：";
// Asked in the main window when a page that downloaded a file by itself starts another.
inline constexpr std::string_view automatic_downloads_question =
    "這個頁面想自動下載多個檔案，要允許嗎？";
inline constexpr std::string_view automatic_downloads_allow = "允許（_A）";
inline constexpr std::string_view automatic_downloads_refuse = "封鎖（_B）";
// Followed directly by the link's address.
inline constexpr std::string_view link_open_failed_prefix = "找不到可以開啟這個連結的程式：";

// The main window's question when its page wants to use something: the page's origin, then
// permission_wants, what it wants and permission_end ("http://127.0.0.1:4000 想要顯示通知。").
inline constexpr std::string_view permission_wants = " 想要";
inline constexpr std::string_view permission_end = "。";
inline constexpr std::string_view permission_notifications = "顯示通知";
inline constexpr std::string_view permission_clipboard_read = "讀取剪貼簿";
inline constexpr std::string_view permission_microphone = "使用你的麥克風";
inline constexpr std::string_view permission_camera = "使用你的相機";
inline constexpr std::string_view permission_microphone_and_camera = "使用你的麥克風和相機";
inline constexpr std::string_view permission_screen = "分享你的螢幕畫面";
inline constexpr std::string_view permission_geolocation = "得知你的位置";
inline constexpr std::string_view permission_device_info = "得知你的麥克風和相機名稱";
inline constexpr std::string_view permission_allow = "允許（_A）";
inline constexpr std::string_view permission_block = "封鎖（_B）";

}  // namespace brevix::texts
