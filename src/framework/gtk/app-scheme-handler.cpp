/*
 * Answers WebKit's custom-scheme requests through answer_app_request. register_app_scheme installs
 * on_request for the app scheme on one context and marks the scheme secure and CORS-enabled. It
 * gives on_request a heap SchemeSource that the registration's destroy callback deletes. Each
 * request is answered within on_request: the host and path are taken from the request, and the
 * SchemeResponse's body, status, content type and headers are copied into a WebKit response.
 */
#include "framework/gtk/app-scheme-handler.hpp"

#include "framework/gtk/glib-handles.hpp"
#include "framework/app-scheme.hpp"

#include <libsoup/soup.h>

#include <string_view>

namespace quorvan::framework::gtk {
namespace {

// Holds pointers only, so the page and the policy must outlive the context.
struct SchemeSource {
  const config::EmbeddedPage* page;
  const std::string* base_policy;
};

std::string_view host_of(std::string_view uri) {
  auto start = uri.find("://");
  if (start == std::string_view::npos) return {};
  uri.remove_prefix(start + 3);
  return uri.substr(0, uri.find_first_of("/?#"));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const SchemeSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null URI or path is treated as empty text.
  SchemeResponse answer =
      answer_app_request(*source->page, *source->base_policy, host_of(uri ? uri : ""), path ? path : "");

  // The bytes move into GLib's buffer so the stream owns them for as long as WebKit reads.
  auto* body = new std::string(std::move(answer.body));
  const BytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  WebKitURISchemeResponse* response = owned.get();
  // No reason phrase is given, only the numeric status.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // Without the type among the headers too, nosniff refuses the page's scripts.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const config::EmbeddedPage& page, const std::string& base_policy) {
  const std::string scheme(kAppScheme);
  auto* source = new SchemeSource{&page, &base_policy};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, source,
                                         [](gpointer p) { delete static_cast<SchemeSource*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvan::framework::gtk
