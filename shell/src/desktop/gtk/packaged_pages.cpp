#include "desktop/gtk/packaged_pages.h"

#include <string>

#include "identity/pages.h"
#include "page/commands.h"

namespace zv::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto page = find_packaged_page(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        "This page is not packaged with Zorvane Desktop.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live as long as the program: no copy, no release.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      page->bytes.data(), static_cast<gssize>(page->bytes.size()), nullptr);
  const std::string type(content_type_of(page->path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->bytes.size()),
                                   type.c_str());
  g_object_unref(stream);
}

} // namespace

void register_packaged_scheme(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), "zv-packaged-scheme") != nullptr) {
    return;
  }
  const std::string scheme(PACKAGED_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  g_object_set_data(G_OBJECT(context), "zv-packaged-scheme", GINT_TO_POINTER(1));
}

} // namespace zv::gtk
