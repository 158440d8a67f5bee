/*
 * Decides each top-level navigation and carries out its side effects. allow_navigation handles the
 * two sentinel hosts first, then lets the shell's own addresses through and hands other web and
 * mail addresses to the system opener. allow_history_step adds one refusal for packaged pages and
 * otherwise defers to it.
 */
#include "page/navigation.h"

#include <cctype>

#include "app/main_window.h"
#include "page/commands.h"

namespace zv {
namespace {

void apply_theme_sentinel(Toolkit& app, const Url& address) {
  const auto colour = theme_colour(address.fragment.value_or(""));
  const auto window = app.find_window(MAIN_WINDOW);
  if (colour && window) {
    apply_caption_theme(*window, *colour);
  }
}

void open_sentinel_target(Toolkit& app, const Url& address) {
  const std::string_view target = address.fragment ? std::string_view(*address.fragment) : "";
  if (target.size() < 7) {
    return;
  }
  // The comparison is case-sensitive, and a target with any other beginning is dropped silently.
  if (target.starts_with("http://") || (target.size() > 7 && target.starts_with("https://"))) {
    app.open_external(std::string(target));
  }
}

} // namespace

std::optional<Rgb> theme_colour(std::string_view fragment) {
  while (fragment.starts_with('#')) {
    fragment.remove_prefix(1);
  }
  if (fragment.size() != 6) {
    return std::nullopt;
  }
  for (const char c : fragment) {
    // This check keeps std::stoi below from throwing; the cast is needed because isxdigit is
    // undefined for negative values.
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
  }
  // Each pair of digits is one channel: "1e90ff" gives 30, 144 and 255.
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint8_t>(std::stoi(std::string(fragment.substr(at, 2)), nullptr, 16));
  };
  return Rgb{byte(0), byte(2), byte(4)};
}

bool allow_navigation(Toolkit& app, const Url& address, std::uint16_t port) {
  // A sentinel is a message, not a destination, so the answer is false even when its fragment is
  // unusable.
  if (!address.host.empty() && address.host == THEME_SENTINEL_HOST) {
    apply_theme_sentinel(app, address);
    return false;
  }
  if (!address.host.empty() && address.host == OPEN_SENTINEL_HOST) {
    open_sentinel_target(app, address);
    return false;
  }
  const std::string_view scheme = address.scheme;
  if (scheme == "blob" || scheme == "data" || scheme == "about" ||
      is_packaged_page(address, app.splash_url())) {
    return true;
  }
  if (is_web(address) &&
      (is_packaged_page(address, app.splash_url()) || !leaves_the_shell(address, port))) {
    return true;
  }
  // The navigation is refused here in any case; an address with another scheme, such as file, is
  // refused without being opened elsewhere.
  if (is_web(address) || scheme == "mailto") {
    app.open_external(address.text);
  }
  return false;
}

bool allow_history_step(Toolkit& app, const Url& address, Shell& shell) {
  const std::uint16_t port = shell.tuning.port;
  if (is_packaged_page(address, app.splash_url())) {
    // The engine answers once the watchdog says so, and already when a start
    // has shown its page and the watchdog has yet to look.
    const std::string stage = read_status(shell).stage;
    const auto window = app.find_window(MAIN_WINDOW);
    const bool on_engine_page = window && is_engine_page(window->current_url(), port);
    // A live stage alone is not enough, since the engine may still be starting; the window must
    // also be showing its page. Refusing leaves the window where it is.
    if (stage == stage::OK || (is_live_stage(stage) && on_engine_page)) {
      return false;
    }
  }
  return allow_navigation(app, address, port);
}

} // namespace zv
