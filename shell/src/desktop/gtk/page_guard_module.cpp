// Runs inside WebKit's web processes, one copy per process: it keeps no
// state beyond the engine port it was given, so a page moved to a new
// process is guarded the same.

#include <string>
#include <webkit2/webkit-web-extension.h>

#include "app/address.h"
#include "desktop/gtk/page_guard.h"
#include "desktop/gtk/startup_trace.h"
#include "desktop/gtk/url.h"

namespace {

std::uint16_t guarded_port = zv::ENGINE_PORT;

// WebKit marks each navigation request with its destination; a page cannot
// set or change the header. Only the top-level document's is "document". A
// request to a plain http site (neither loopback nor TLS) carries no such
// mark; the top-level one is then the address the page is loading, or a
// redirect from it.
bool for_the_top_level_document(WebKitWebPage* page, WebKitURIRequest* request,
                                WebKitURIResponse* redirected) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers != nullptr ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination != nullptr) {
    return g_ascii_strcasecmp(destination, "document") == 0;
  }
  const char* loading = webkit_web_page_get_uri(page);
  if (loading == nullptr) {
    return false;
  }
  return g_strcmp0(loading, webkit_uri_request_get_uri(request)) == 0 ||
         (redirected != nullptr &&
          g_strcmp0(loading, webkit_uri_response_get_uri(redirected)) == 0);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  if (!for_the_top_level_document(page, request, redirected)) {
    return FALSE;
  }
  const char* uri = webkit_uri_request_get_uri(request);
  const auto address = zv::gtk::parse_url(uri);
  if (!address || !zv::leaves_the_shell(*address, guarded_port)) {
    return FALSE;
  }
  // Cancelling here would leave a blank page in place of the old one; a
  // request for an unknown scheme fails without a byte sent, and keeps it.
  const std::string stopped = std::string(zv::gtk::STOPPED_SCHEME) + ":" + uri;
  webkit_uri_request_set_uri(request, stopped.c_str());
  return FALSE;
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, GVariant* data) {
  zv::gtk::startup_stamp("web-process-ready");
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_UINT16)) {
    guarded_port = g_variant_get_uint16(data);
  }
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
                   }),
                   nullptr);
}
