#include "shell/gtk/web_context.h"

#include <string>

#include "shell/gtk/callback_guard.h"

namespace ambrelin::shell {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* format, const char* text) {
  GError* error = g_error_new(G_IO_ERROR, code, format, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, const EmbeddedAssets& assets) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(assets, path ? path : "/");
  if (!served) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, "no page asset for %s", path ? path : "/");
  // The bytes move into the stream, which frees them once the engine has read them.
  auto* bytes = new std::string(std::move(served->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  // The type goes into a header too, so that the page's own requests see it.
  const std::string mime(served->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The engine hands every request of the asset protocol here, on the main thread. Each request is
// finished last, by calls that do not throw: one that failed is finished with the failure.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& web = *static_cast<const WebContext*>(data);
  if (auto failure =
          guard_callback(web.console(), "A page asset request", [&] { answer_request(request, web.assets()); }))
    finish_with_error(request, G_IO_ERROR_FAILED, "%s", failure->c_str());
}

}  // namespace

WebContext::WebContext(const EmbeddedAssets& assets, Console& console, const std::filesystem::path& profile_dir)
    : assets_(assets), console_(console) {
  const std::string dir = profile_dir.string();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string cookies = (profile_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_request, this, nullptr);
}

WebContext::~WebContext() { g_object_unref(context_); }

}  // namespace ambrelin::shell
