/*
 * Sorts addresses into engine, packaged and outside pages by comparing their parts, with no state
 * kept. The packaged test works on the address's full text, the others on its parsed fields.
 */
#include "app/address.h"

namespace zv {

std::string app_url(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/";
}

bool is_engine_page(const std::optional<Url>& address, std::uint16_t port) {
  return address && address->port == port;
}

std::string_view packaged_origin(std::string_view splash_url) {
  const auto authority = splash_url.find("://");
  if (authority == std::string_view::npos) {
    return {};
  }
  return splash_url.substr(0, splash_url.find('/', authority + 3));
}

bool is_packaged_page(const std::optional<Url>& address, std::string_view splash_url) {
  const std::string_view origin = packaged_origin(splash_url);
  if (!address || origin.empty()) {
    return false;
  }
  const std::string_view text = address->text;
  return text.size() > origin.size() && text.starts_with(origin) && text[origin.size()] == '/';
}

bool is_web(const Url& address) {
  return address.scheme == "http" || address.scheme == "https";
}

bool leaves_the_shell(const Url& address, std::uint16_t port) {
  if (!is_web(address) || address.host == OPEN_SENTINEL_HOST ||
      address.host == THEME_SENTINEL_HOST) {
    return false;
  }
  const bool engine =
      (address.host == "localhost" || address.host == "127.0.0.1") && address.port == port;
  return !engine;
}

} // namespace zv
