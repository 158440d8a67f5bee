#pragma once
// The tray menu exported over com.canonical.dbusmenu on the session bus, for
// StatusNotifierItem hosts to draw themselves. Choices reach the core on the
// UI thread by item id.

#include "app/toolkit.h"

namespace zv::gtk {

constexpr const char* TRAY_MENU_PATH = "/MenuBar";

// Exports the menu at TRAY_MENU_PATH on the default session bus; it stays
// until the process ends.
void export_tray_menu(Toolkit& toolkit);

} // namespace zv::gtk
