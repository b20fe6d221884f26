// The application's asset scheme: every request on the application origin is answered by the
// asset handler, from memory, without touching the network or the disk.
#include "shell/app_origin.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

#include <exception>
#include <memory>
#include <string_view>

namespace vessmark::gtk {

void GtkShell::register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkShell*>(self)->answer_asset_request(request);
      },
      this, nullptr);
  // Secure, so the pages get the APIs of a secure context (storage, crypto); CORS-enabled, so
  // module scripts and fetches with the crossorigin attribute load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::answer_asset_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = asset_request_path(uri ? uri : "");
  Result<Asset> asset = fail("no asset handler");
  if (asset_handler_) {
    try {
      asset = asset_handler_(path);
    } catch (const std::exception& error) {
      asset = fail(error.what());
    }
  }
  if (!asset) asset = Asset{500, "text/plain", asset.error()};

  const std::string_view type = asset->mime_type;
  if (options_.media_gate && (type.starts_with("audio/") || type.starts_with("video/"))) {
    // The answer goes out from the main loop once the gate opens; the request lives until then.
    g_object_ref(request);
    auto held = std::make_shared<Asset>(std::move(*asset));
    options_.media_gate([this, request, held] {
      run_on_main_thread([request, held] {
        finish_asset_request(request, std::move(*held));
        g_object_unref(request);
      });
    });
    return;
  }
  finish_asset_request(request, std::move(*asset));
}

void GtkShell::finish_asset_request(WebKitURISchemeRequest* request, Asset asset) {
  // The bytes move into the response without a copy; GLib frees them with the stream.
  auto* body = new std::string(std::move(asset.bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(app_origin).c_str());
  // The page's own fetches read the media type from the headers, not from the response's type.
  soup_message_headers_append(headers, "Content-Type", asset.mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace vessmark::gtk
