#include "shell/win32/webview2_loader_win32.hpp"

#include "platform/error_text.hpp"
#include "platform/wide_text.hpp"

namespace brevix::shell::win32 {

Result<WebView2Loader> load_webview2_loader(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / webview2_loader_file;
    const std::string shown = platform::from_wide(file.native());
    // Never unloaded: environments and their callbacks live until the process ends.
    HMODULE module = ::LoadLibraryW(file.c_str());
    if (module == nullptr) {
        const int error = platform::last_os_error();
        return fail("cannot load " + shown + ": " + platform::os_error_text(error), error);
    }
    FARPROC function = ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (function == nullptr) {
        const int error = platform::last_os_error();
        return fail(shown + " has no CreateCoreWebView2EnvironmentWithOptions: " +
                        platform::os_error_text(error),
                    error);
    }
    WebView2Loader loader;
    loader.create_environment =
        reinterpret_cast<CreateEnvironmentFunction>(reinterpret_cast<void (*)()>(function));
    return loader;
}

}  // namespace brevix::shell::win32
