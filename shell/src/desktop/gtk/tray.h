#pragma once
// The notification-area icon and its menu, built once and kept until the
// process ends: a StatusNotifierItem for every desktop with a watcher on the
// session bus, and the XEmbed icon wherever there is none. Clicks and choices
// reach the core on the UI thread. UI thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>

#include "app/toolkit.h"
#include "util/result.h"

namespace zv::gtk {

class StatusNotifier;

class Tray {
public:
  // `bus` and `image` may be null: without a bus only the XEmbed icon is
  // offered, without an image the icon is made without one.
  static Result<std::unique_ptr<Tray>> create(GDBusConnection* bus, Toolkit& toolkit,
                                              GdkPixbuf* image);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a tray on this desktop shows the icon at this moment.
  bool shown() const;

private:
  Tray() = default;
  void settle();

  GtkWidget* menu_ = nullptr;
  GtkStatusIcon* xembed_ = nullptr; // only on an X11 display
  std::unique_ptr<StatusNotifier> item_;
};

} // namespace zv::gtk
