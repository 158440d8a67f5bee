#include "desktop/gtk/activation.h"

#include <utility>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace zv::gtk {
namespace {

std::string& pending_token() {
  static std::string token;
  return token;
}

} // namespace

void note_activation_token(std::string token) {
  pending_token() = std::move(token);
}

void present_window(GtkWindow* window) {
  // X11 reads the user's time from a token that names one ("…_TIME<t>"),
  // Wayland hands the token to the compositor.
  if (std::string token = std::exchange(pending_token(), {}); !token.empty()) {
    gtk_window_set_startup_id(window, token.c_str());
  }
  guint32 time = gtk_get_current_event_time();
#ifdef GDK_WINDOWING_X11
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (time == GDK_CURRENT_TIME && shown != nullptr && GDK_IS_X11_WINDOW(shown)) {
    // Without a time the window manager takes the request for one made
    // before the user's last action elsewhere, and may refuse it.
    time = gdk_x11_get_server_time(shown);
  }
#endif
  gtk_window_present_with_time(window, time);
}

} // namespace zv::gtk
