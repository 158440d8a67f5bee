#pragma once
// What the main window may navigate to at its top level. Runs on the UI
// thread. Besides its answer it may hand an address to the system opener or
// colour the title bar.

#include <optional>
#include <string_view>

#include "app/toolkit.h"

namespace zv {

// Six hexadecimal digits, after any leading '#', as red, green, blue.
std::optional<Rgb> theme_colour(std::string_view fragment);

// The hook for a top-level navigation: true allows it.
bool allow_navigation(Toolkit& app, const Url& address, std::uint16_t port);

} // namespace zv
