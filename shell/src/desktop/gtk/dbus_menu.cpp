#include "desktop/gtk/dbus_menu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <mutex>
#include <set>
#include <string>

#include "app/tray.h"

namespace zv::gtk {
namespace {

constexpr const char* ITEM_ID = "zv-item-id";

void on_activated(DbusmenuMenuitem* item, guint, gpointer toolkit) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID));
  on_tray_menu(*static_cast<Toolkit*>(toolkit), id != nullptr ? id : "");
}

// The menu library says what it makes of each call any program of the
// session sends the menu, and a program that calls it in a loop would fill
// the output the user reads. Each of its messages is let through once.
void once_each(const char* domain, GLogLevelFlags level, const char* message, gpointer) {
  constexpr std::size_t REMEMBERED = 64;
  static std::mutex mutex;
  static std::set<std::string> said;
  {
    std::lock_guard lock(mutex);
    const std::string text = message != nullptr ? message : "";
    if (said.contains(text) || said.size() >= REMEMBERED) {
      return;
    }
    said.insert(text);
  }
  g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

void export_tray_menu(Toolkit& toolkit) {
  g_log_set_handler("LIBDBUSMENU-GLIB",
                    static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                    once_each, nullptr);
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  // What a screen reader calls the menu when the tray opens it.
  dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_ACCESSIBLE_DESC,
                                 std::string(TRAY_TOOLTIP).c_str());
  for (const TrayItem& entry : TRAY_MENU) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.id.empty()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                     std::string(entry.text).c_str());
      g_object_set_data_full(G_OBJECT(item), ITEM_ID, g_strndup(entry.id.data(), entry.id.size()),
                             g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                       &toolkit);
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  // The server holds the root from here on; both live as long as the process.
  DbusmenuServer* server = dbusmenu_server_new(TRAY_MENU_PATH);
  dbusmenu_server_set_root(server, root);
  g_object_unref(root);
}

} // namespace zv::gtk
