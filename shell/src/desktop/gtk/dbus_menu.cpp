#include "desktop/gtk/dbus_menu.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <string>

#include "app/tray.h"

namespace zv::gtk {
namespace {

constexpr const char* ITEM_ID = "zv-item-id";

void on_activated(DbusmenuMenuitem* item, guint, gpointer toolkit) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID));
  on_tray_menu(*static_cast<Toolkit*>(toolkit), id != nullptr ? id : "");
}

} // namespace

void export_tray_menu(Toolkit& toolkit) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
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
