#include "desktop/gtk/url.h"

#include <glib.h>

namespace zv::gtk {
namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  return -1;
}

std::string lower(const char* text) {
  if (text == nullptr) {
    return {};
  }
  char* folded = g_ascii_strdown(text, -1);
  std::string result(folded);
  g_free(folded);
  return result;
}

} // namespace

std::optional<Url> parse_url(const char* address) {
  if (address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  // Relaxed like the web view: it keeps a bare '%' that a strict parser
  // refuses, and an address it shows must read as it does.
  GUri* uri =
      g_uri_parse(address, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (uri == nullptr) {
    return std::nullopt;
  }
  Url url;
  url.scheme = lower(g_uri_get_scheme(uri));
  url.host = lower(g_uri_get_host(uri));
  const int port = g_uri_get_port(uri);
  if (port > 0 && port <= 65535 && port != default_port(url.scheme)) {
    url.port = static_cast<std::uint16_t>(port);
  }
  url.path = g_uri_get_path(uri);
  if (const char* fragment = g_uri_get_fragment(uri)) {
    url.fragment = fragment;
  }
  url.text = address;
  g_uri_unref(uri);
  return url;
}

bool same_origin(const Url& a, const Url& b) {
  return !a.host.empty() && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace zv::gtk
