#pragma once
// What the main window may navigate to at its top level. Runs on the UI
// thread. Besides its answer it may hand an address to the system opener or
// colour the title bar.

#include <optional>
#include <string_view>

#include "app/toolkit.h"

namespace zv {

// Hosts under the reserved .invalid domain: they can never resolve, so only
// the shell ever sees a navigation to them. The link script and the engine's
// page use the same names.
constexpr std::string_view OPEN_SENTINEL_HOST = "open.zorvane.invalid";
constexpr std::string_view THEME_SENTINEL_HOST = "theme.zorvane.invalid";

// Six hexadecimal digits, after any leading '#', as red, green, blue.
std::optional<Rgb> theme_colour(std::string_view fragment);

// http or https to somewhere other than the engine or the packaged pages.
bool leaves_the_shell(const Url& address, std::uint16_t port = ENGINE_PORT);

// The hook for a top-level navigation: true allows it.
bool allow_navigation(Toolkit& app, const Url& address);

} // namespace zv
