#pragma once
// The tray icon as a StatusNotifierItem on the session bus: registered with
// the StatusNotifierWatcher whenever one is on the bus, and again each time
// a watcher comes back. Activation (a left click) reaches the core as a
// released left button; the menu is the exported dbusmenu. UI thread only.

#include <functional>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string>

#include "app/toolkit.h"

namespace zv::gtk {

class StatusNotifier {
public:
  // `image` may be null. `settled` is called each time the item learns
  // whether a host shows it: at start, and as watchers and hosts come and go.
  // `context_menu` is shown for hosts that ask the item to open its own menu.
  StatusNotifier(GDBusConnection* bus, Toolkit& toolkit, GdkPixbuf* image, GtkMenu* context_menu,
                 std::function<void()> settled);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Registered with a watcher that reports a host to draw the icon.
  bool shown() const { return registered_ && host_; }

private:
  void on_name(bool owned);
  void on_watcher(bool present);
  void read_host();
  void set_state(bool registered, bool host);
  GVariant* property(const char* name) const;

  GDBusConnection* bus_;
  Toolkit& toolkit_;
  GtkMenu* context_menu_;
  std::function<void()> settled_;
  std::string wanted_name_;
  // What the item registers as; see on_name.
  std::string service_;
  GVariant* pixmaps_ = nullptr;
  guint object_ = 0;
  guint name_ = 0;
  guint watch_ = 0;
  guint host_signals_ = 0;
  GCancellable* pending_ = nullptr;
  bool registered_ = false;
  bool host_ = false;
  bool name_settled_ = false;
  bool watcher_present_ = false;

  friend struct StatusNotifierCalls;
};

} // namespace zv::gtk
