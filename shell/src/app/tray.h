#pragma once
// The tray's items and what each does. The backend builds the icon and menu
// from these and reports clicks and choices on the UI thread.

#include <array>
#include <string_view>

#include "app/toolkit.h"

namespace zv {

constexpr std::string_view TRAY_ID = "zorvane";
constexpr std::string_view TRAY_TOOLTIP = "Zorvane Workspace";

struct TrayItem {
  std::string_view id; // empty: a separator
  std::string_view text;
};

constexpr std::array<TrayItem, 4> TRAY_MENU = {{
    {"open", "Open Zorvane"},
    {"browser", "Open in browser"},
    {"", ""},
    {"quit", "Quit Zorvane"},
}};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };

// Hidden, the window comes back only through the tray icon; where no tray
// shows it, closing minimises the window instead, so it is never stranded.
enum class CloseAction { hide, minimise };
constexpr CloseAction close_action(bool tray_shown) {
  return tray_shown ? CloseAction::hide : CloseAction::minimise;
}

void on_tray_menu(Toolkit& app, std::string_view id);
// Pointer clicks on the icon; only a released left button acts.
void on_tray_click(Toolkit& app, MouseButton button, ButtonState state);

} // namespace zv
