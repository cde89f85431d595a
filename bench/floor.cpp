// The floor: the least GTK 3 + WebKitGTK program that shows the loading page the way the
// shell's splash window does (420x280, undecorated, page served through a custom scheme),
// with every web-view setting at its default. Whatever the shell costs beyond this program
// is the shell's own doing.
//
// Command line: brevix-floor PAGE_FILE [--second-view URL --after-ms N]
//   PAGE_FILE      the page to serve at floor://page/ (ui/loading.html)
//   --second-view  N milliseconds after start, open a 1360x880 window on URL and print
//                  "second_view_requested_ns <CLOCK_MONOTONIC ns>" on standard output, so
//                  that a probe can time how long a second web view takes to paint.
//
// The program ends when its first window is closed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string page_file;
    std::string second_view_url;
    unsigned after_ms = 0;
};

// Read once at start and served from memory, as the shell serves its embedded page.
GBytes* page_bytes = nullptr;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(page_bytes);
    webkit_uri_scheme_request_finish(
        request, stream, static_cast<gint64>(g_bytes_get_size(page_bytes)), "text/html");
    g_object_unref(stream);
}

GtkWidget* window_with_view(int width, int height, bool splash, const char* uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Brevix");
    // A window that cannot be resized ignores its default size, as in the shell.
    if (splash) {
        gtk_widget_set_size_request(window, width, height);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), !splash);
    gtk_window_set_resizable(GTK_WINDOW(window), !splash);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    return window;
}

gboolean open_second_view(gpointer data) {
    const auto* options = static_cast<const Options*>(data);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("second_view_requested_ns %lld\n",
                static_cast<long long>(std::chrono::nanoseconds(now).count()));
    std::fflush(stdout);
    window_with_view(1360, 880, false, options->second_view_url.c_str());
    return G_SOURCE_REMOVE;
}

int usage() {
    std::fputs("usage: brevix-floor PAGE_FILE [--second-view URL --after-ms N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--second-view" && i + 1 < argc) {
            options.second_view_url = argv[++i];
        } else if (argument == "--after-ms" && i + 1 < argc) {
            options.after_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (options.page_file.empty() && argument.rfind("--", 0) != 0) {
            options.page_file = argument;
        } else {
            return usage();
        }
    }
    if (options.page_file.empty()) {
        return usage();
    }

    gtk_init(&argc, &argv);
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(options.page_file.c_str(), &contents, &length, &error)) {
        std::fprintf(stderr, "brevix-floor: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    page_bytes = g_bytes_new_take(contents, length);

    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "floor", serve_page,
                                           nullptr, nullptr);
    GtkWidget* splash = window_with_view(420, 280, true, "floor://page/");
    g_signal_connect(splash, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    if (!options.second_view_url.empty()) {
        g_timeout_add(options.after_ms, open_second_view, &options);
    }
    gtk_main();
    g_bytes_unref(page_bytes);
    return 0;
}
