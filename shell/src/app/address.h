#pragma once
// The pure rules about addresses: where the engine's page is, what lies
// under the packaged pages' origin, what leaves the shell. No toolkit and no
// state, so that the page guard inside WebKit's web processes links the same
// rules the program runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity/product.h"

namespace zv {

// An address as the toolkit's URL parser left it: scheme and host in lower
// case, a port equal to the scheme's default counted as no port.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> fragment;
  std::string text;
};

// Hosts under the reserved .invalid domain: they can never resolve, so only
// the shell ever sees a navigation to them. The link script and the engine's
// page use the same names.
constexpr std::string_view OPEN_SENTINEL_HOST = "open.zorvane.invalid";
constexpr std::string_view THEME_SENTINEL_HOST = "theme.zorvane.invalid";

// The engine page address, "http://localhost:4395/".
std::string app_url(std::uint16_t port = ENGINE_PORT);

// On the engine page: the address was read and carries the engine port.
bool is_engine_page(const std::optional<Url>& address, std::uint16_t port = ENGINE_PORT);

// "scheme://host[:port]" of the address the packaged pages are served at.
std::string_view packaged_origin(std::string_view splash_url);

// A packaged page: the address lies under the splash page's origin, whether
// the toolkit serves it under a scheme of its own or on an http host.
bool is_packaged_page(const std::optional<Url>& address, std::string_view splash_url);

bool is_web(const Url& address);

// http or https to somewhere other than the engine or the packaged pages.
bool leaves_the_shell(const Url& address, std::uint16_t port = ENGINE_PORT);

} // namespace zv
