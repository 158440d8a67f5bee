/*
 * Splits an address into scheme, host, port, path and fragment, changing nothing but the letter
 * case of scheme and host. A malformed scheme or a port that is not a number up to 65535 gives
 * nullopt. The query has no field of its own, though text keeps the whole address.
 */
#include "desktop/win32/url.h"

#include <algorithm>
#include <charconv>

namespace zv::win32 {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  return std::nullopt;
}

} // namespace

std::optional<Url> parse_url(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || !is_scheme(address.substr(0, colon))) {
    return std::nullopt;
  }
  Url url;
  url.text = std::string(address);
  url.scheme = lower(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);

  // Cut off first, so that a slash, question mark or @ behind the # cannot be taken for a part of
  // the host or path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The user information before the last @ is dropped; its own colon would otherwise pass for
    // the one before the port.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    // A bracketed IPv6 host keeps its colons; the port follows the bracket.
    const auto host_end = authority.starts_with('[') ? authority.find(']') : 0;
    // For [::1]:8080 the search starts at index 4 and finds the colon at 5, so the host is [::1],
    // brackets included.
    const auto port_colon = authority.find(':', host_end == std::string_view::npos ? 0 : host_end);
    url.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) {
      const std::string_view digits = authority.substr(port_colon + 1);
      unsigned port = 0;
      const auto [end_of_number, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (!digits.empty() && (error != std::errc() ||
                              end_of_number != digits.data() + digits.size() || port > 65535)) {
        return std::nullopt;
      }
      if (!digits.empty() && default_port(url.scheme) != port) {
        url.port = static_cast<std::uint16_t>(port);
      }
    }
  }
  // Without an authority all of the rest is path: mailto:a@b gives the path a@b and an empty host.
  url.path = std::string(rest.substr(0, rest.find('?')));
  return url;
}

} // namespace zv::win32
