#include "shell/gtk/asset_scheme_gtk.hpp"

#include <gio/gio.h>

#include <exception>
#include <string>
#include <string_view>

#include "shell/gtk/gobject_ref_gtk.hpp"

namespace brevix::shell::gtk {

namespace {

void finish_not_found(WebKitURISchemeRequest* request, std::string_view uri_path) {
    const std::string message = "no embedded asset at " + std::string(uri_path);
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish_failed(WebKitURISchemeRequest* request, std::string_view what) {
    const std::string message = "serving the embedded asset failed: " + std::string(what);
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_asset_or_throw(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& assets = *static_cast<std::shared_ptr<const AssetTable>*>(user_data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string_view uri_path = raw_path ? raw_path : "";
    const auto key = asset_key_for_request_path(uri_path);
    const auto content = key ? assets->get(*key) : std::nullopt;
    if (!content) {
        finish_not_found(request, uri_path);
        return;
    }
    GBytesRef bytes(g_bytes_new(content->data(), content->size()));
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(content->size())));
    // No headers of our own: the program's pages carry no content security policy.
    webkit_uri_scheme_response_set_content_type(response.get(),
                                                content_type_for_asset(*key).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Called by the web engine: an exception (the decoder out of memory) must not unwind through
// its frames; the page gets an error instead.
void serve_asset(WebKitURISchemeRequest* request, gpointer user_data) {
    try {
        serve_asset_or_throw(request, user_data);
    } catch (const std::exception& error) {
        finish_failed(request, error.what());
    } catch (...) {
        finish_failed(request, "an unknown exception");
    }
}

void forget_assets(gpointer user_data) {
    delete static_cast<std::shared_ptr<const AssetTable>*>(user_data);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets) {
    const std::string scheme(app_scheme);
    // A secure scheme gives the program's pages a secure context, as an https origin would.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), scheme.c_str());
    // WebKit keeps the table for as long as the context lives, which may outlast the shell.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset,
                                           new std::shared_ptr<const AssetTable>(std::move(assets)),
                                           forget_assets);
}

}  // namespace brevix::shell::gtk
