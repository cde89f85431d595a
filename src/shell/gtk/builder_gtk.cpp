// Building and running the application on GTK.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/process.hpp"
#include "platform/standard_streams.hpp"
#include "shell/builder.hpp"
#include "shell/gtk/accessibility_gtk.hpp"
#include "shell/gtk/drawing_mode_gtk.hpp"
#include "shell/gtk/runtime_gtk.hpp"

namespace brevix::shell {

namespace {

// As the toolkit itself would end the program.
constexpr int display_lost_status = 1;

// The shell's name for the line of the display's error handler, which the configuration
// cannot reach. Set before the display is opened, read only after.
std::string& shell_name_for_display_loss() {
    static std::string name;
    return name;
}

std::string display_failure() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return "cannot open display (DISPLAY is not set)";
    }
    return "cannot open display " + std::string(display);
}

// The display server going away ends the program at once, from inside whatever call noticed
// it; the children are ended first, as on every other way out. Said once, whichever of the
// threads that talk to the display notices it first; after the user's close the program ends
// as that close would have.
int display_connection_lost(Display* /*display*/) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        platform::write_diagnostic(shell_name_for_display_loss() +
                                   ": the connection to the display was lost");
    }
    exit_process(gtk::status_on_display_loss(display_lost_status));
}

void watch_display_connection() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XSetIOErrorHandler(display_connection_lost);
    }
}

}  // namespace

Result<int> Builder::run(BuiltinContext context) {
    // The application identifier names the desktop entry; as the windows' class (WM_CLASS
    // on X11, the application id on Wayland) it lets the dock group both windows under the
    // entry's icon. The program name must be set before GTK starts; the class after, since
    // starting GTK sets it to the program name with a capital first letter.
    const std::string identifier(context.config.identity.identifier);
    if (!identifier.empty()) {
        g_set_prgname(identifier.c_str());
    }
    // Before GTK starts threads of its own, and before the engine looks at the machine.
    const DrawingMode drawing = gtk::prepare_drawing();
    const std::string failure_head = startup_failure_head(context.config.texts);
    shell_name_for_display_loss() = context.config.texts.shell_name;
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(startup_failure(failure_head, display_failure()));
    }
    if (!identifier.empty()) {
        gdk_set_program_class(identifier.c_str());
    }
    watch_display_connection();
    if (!context.config.identity.product_name.empty()) {
        g_set_application_name(context.config.identity.product_name.c_str());
        gtk::name_application_for_assistive_technology(
            std::string(context.config.identity.product_name));
    }
    auto runtime = gtk::GtkRuntime::create(std::move(context), setup_, listener_, drawing);
    if (!runtime) {
        return std::unexpected(
            startup_failure(failure_head, runtime.error().message, runtime.error().code));
    }
    return (*runtime)->run_event_loop();
}

void exit_process(int status) {
    (void)platform::end_contained_processes(children_end_limit);
    _exit(status);
}

}  // namespace brevix::shell
