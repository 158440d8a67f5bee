/*
 * Turns tray choices and clicks into toolkit requests; an id that matches no branch does nothing.
 */
#include "app/tray.h"

#include "app/main_window.h"

namespace zv {

void on_tray_menu(Toolkit& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "browser") {
    app.open_external(app_url());
  } else if (id == "quit") {
    app.request_exit(0);
  }
}

void on_tray_click(Toolkit& app, MouseButton button, ButtonState state) {
  if (button == MouseButton::left && state == ButtonState::released) {
    show_main_window(app);
  }
}

} // namespace zv
