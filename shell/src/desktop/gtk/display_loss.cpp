#include "desktop/gtk/display_loss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace zv::gtk {
namespace {

// Xlib's handler and GLib's log handler take no data of our own here.
std::function<void()>& before_exit() {
  static std::function<void()> work;
  return work;
}

[[noreturn]] void end_for_lost_display() {
  // Once: a second loss reported while the work runs must not start it again.
  static bool ending = false;
  if (!ending && before_exit()) {
    ending = true;
    before_exit()();
  }
  std::fflush(nullptr);
  // No destructors or exit handlers: this runs inside Xlib's or GDK's handler
  // for the lost display, and the teardown of GTK and WebKit would call into
  // that display again, report the loss once more or hang on it.
  std::_Exit(EXIT_FAILURE);
}

int x_display_lost(Display*) {
  end_for_lost_display();
}

// GDK's Wayland backend says one of these, then ends the program itself,
// with no hook of its own.
bool tells_of_a_lost_compositor(const char* message) {
  return message != nullptr &&
         (std::strncmp(message, "Lost connection to Wayland compositor", 37) == 0 ||
          std::strncmp(message, "Error reading events from display", 33) == 0 ||
          std::strncmp(message, "Error flushing display", 22) == 0 ||
          std::strstr(message, "dispatching to Wayland display") != nullptr);
}

// GTK logs through the structured writer, which handlers set per domain never
// see; this one passes every message on to the default writer first. The work
// then runs inside GDK's own event handling and inside the log call, so it
// must not call into GDK (which would report the loss again and end the
// program itself) nor log a critical: GLib hands what is logged meanwhile to
// its fallback writer, which G_DEBUG=fatal-criticals makes abort.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer data) {
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize at = 0; at < count; ++at) {
    if (fields[at].length < 0 && std::strcmp(fields[at].key, "GLIB_DOMAIN") == 0) {
      domain = static_cast<const char*>(fields[at].value);
    } else if (fields[at].length < 0 && std::strcmp(fields[at].key, "MESSAGE") == 0) {
      message = static_cast<const char*>(fields[at].value);
    }
  }
  if (g_strcmp0(domain, "Gdk") == 0 && tells_of_a_lost_compositor(message)) {
    end_for_lost_display();
  }
  return written;
}

} // namespace

void on_display_lost(std::function<void()> work) {
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    before_exit() = std::move(work);
    XSetIOErrorHandler(x_display_lost);
  }
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    before_exit() = std::move(work);
    g_log_set_writer_func(write_log, nullptr, nullptr);
  }
#endif
}

} // namespace zv::gtk
