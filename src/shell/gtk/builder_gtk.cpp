// Building and running the application on GTK.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/builder.hpp"
#include "shell/gtk/runtime_gtk.hpp"

namespace brevix::shell {

namespace {

Error startup_failure(std::string_view cause, int code = 0) {
    return Error{code, std::string(shell_layer_name) + " 啟動失敗: " + std::string(cause)};
}

std::string display_failure() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return "cannot open display (DISPLAY is not set)";
    }
    return "cannot open display " + std::string(display);
}

}  // namespace

Result<int> Builder::run(BuiltinContext context) {
    // Names the windows' WM_CLASS, which desktop entries match.
    const std::string program_name(context.config.identity.package_name);
    if (!program_name.empty() && g_get_prgname() == nullptr) {
        g_set_prgname(program_name.c_str());
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(startup_failure(display_failure()));
    }
    if (!context.config.identity.product_name.empty()) {
        g_set_application_name(context.config.identity.product_name.c_str());
    }
    auto runtime = gtk::GtkRuntime::create(std::move(context), setup_, listener_);
    if (!runtime) {
        return std::unexpected(startup_failure(runtime.error().message, runtime.error().code));
    }
    return (*runtime)->run_event_loop();
}

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

}  // namespace brevix::shell
