// Stands in for WebView2Loader.dll in the installer test: a real DLL to copy.
extern "C" __declspec(dllexport) int brevix_stand_in_library() {
    return 0;
}
