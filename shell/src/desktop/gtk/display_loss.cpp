#include "desktop/gtk/display_loss.h"

#include <cstdio>
#include <cstdlib>
#include <gdk/gdkx.h>

namespace zv::gtk {
namespace {

// Xlib's handler takes no data of its own.
std::function<void()>& before_exit() {
  static std::function<void()> work;
  return work;
}

int display_lost(Display*) {
  if (before_exit()) {
    before_exit()();
  }
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

} // namespace

void on_display_lost(std::function<void()> work) {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    before_exit() = std::move(work);
    XSetIOErrorHandler(display_lost);
  }
}

} // namespace zv::gtk
