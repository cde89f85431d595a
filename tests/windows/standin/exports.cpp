// The loader's exports that the host uses, and the DLL's entry point.

#include "standin/data_folder.hpp"
#include "standin/environment.hpp"
#include "standin/log.hpp"
#include "standin/module.hpp"

namespace brevix::standin {

namespace {

HINSTANCE loaded_module = nullptr;

}  // namespace

HINSTANCE module_instance() {
    return loaded_module;
}

}  // namespace brevix::standin

// The browser folder is ignored: there is only the stand-in.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return brevix::standin::create_environment(user_data_folder, options, handler);
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    return brevix::standin::co_task_text(brevix::standin::standin_browser_version, version);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            brevix::standin::loaded_module = module;
            ::DisableThreadLibraryCalls(module);
            brevix::standin::start_log_clock();
            break;
        case DLL_PROCESS_DETACH:
            brevix::standin::release_data_folder();
            brevix::standin::report_leaks();
            break;
        default:
            break;
    }
    return TRUE;
}
