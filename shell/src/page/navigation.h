#pragma once
// What the main window may navigate to at its top level. Runs on the UI
// thread. Besides its answer it may hand an address to the system opener or
// colour the title bar.

#include <optional>
#include <string_view>

#include "app/toolkit.h"
#include "engine/shell.h"

namespace zv {

// Six hexadecimal digits, after any leading '#', as red, green, blue.
std::optional<Rgb> theme_colour(std::string_view fragment);

// The hook for a top-level navigation: true allows it.
bool allow_navigation(Toolkit& app, const Url& address, std::uint16_t port);

// The hook for a step back or forward through the window's history (the
// keyboard, the mouse's back button, the page's own history.back()): true
// allows it. It never lands on the splash page while the engine answers, as
// the splash page would then wait for a switch the shell never makes again;
// the shell's own ways there are new navigations. Otherwise as above.
bool allow_history_step(Toolkit& app, const Url& address, Shell& shell);

} // namespace zv
