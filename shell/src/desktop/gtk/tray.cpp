#include "desktop/gtk/tray.h"

#include <gdk/gdkx.h>
#include <string>

#include "app/tray.h"
#include "desktop/gtk/dbus_menu.h"
#include "desktop/gtk/status_notifier.h"

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray facility
// that reports a left-button release and opens its menu on the right button
// only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zv::gtk {
namespace {

constexpr const char* ITEM_ID = "zv-item-id";

std::optional<MouseButton> button_of(guint button) {
  switch (button) {
  case 1:
    return MouseButton::left;
  case 2:
    return MouseButton::middle;
  case 3:
    return MouseButton::right;
  default:
    return std::nullopt;
  }
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer toolkit) {
  const auto button = button_of(event->button);
  if (button && (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE)) {
    on_tray_click(*static_cast<Toolkit*>(toolkit), *button,
                  event->type == GDK_BUTTON_RELEASE ? ButtonState::released : ButtonState::pressed);
  }
  return FALSE;
}

void on_item(GtkMenuItem* item, gpointer toolkit) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID));
  on_tray_menu(*static_cast<Toolkit*>(toolkit), id != nullptr ? id : "");
}

GtkWidget* build_menu(Toolkit& toolkit) {
  GtkWidget* menu = gtk_menu_new();
  // What a screen reader calls the menu when it pops up.
  atk_object_set_name(gtk_widget_get_accessible(menu), std::string(TRAY_TOOLTIP).c_str());
  for (const TrayItem& entry : TRAY_MENU) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
      g_object_set_data_full(G_OBJECT(item), ITEM_ID, g_strndup(entry.id.data(), entry.id.size()),
                             g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item), &toolkit);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return GTK_WIDGET(g_object_ref_sink(menu));
}

GtkStatusIcon* build_xembed_icon(Toolkit& toolkit, GdkPixbuf* image, GtkWidget* menu) {
  GtkStatusIcon* icon =
      image != nullptr ? gtk_status_icon_new_from_pixbuf(image) : gtk_status_icon_new();
  if (icon == nullptr) {
    return nullptr;
  }
  // Hidden until it is known that no StatusNotifierItem host shows the icon.
  gtk_status_icon_set_visible(icon, FALSE);
  gtk_status_icon_set_name(icon, std::string(TRAY_ID).c_str());
  gtk_status_icon_set_title(icon, std::string(TRAY_TOOLTIP).c_str());
  gtk_status_icon_set_tooltip_text(icon, std::string(TRAY_TOOLTIP).c_str());
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), &toolkit);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), &toolkit);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer menu) {
                     gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
                   }),
                   menu);
  return icon;
}

} // namespace

Result<std::unique_ptr<Tray>> Tray::create(GDBusConnection* bus, Toolkit& toolkit,
                                           GdkPixbuf* image) {
  std::unique_ptr<Tray> tray(new Tray);
  tray->menu_ = build_menu(toolkit);
  // XEmbed exists only on X11; elsewhere the icon lives on the bus alone.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    tray->xembed_ = build_xembed_icon(toolkit, image, tray->menu_);
    if (tray->xembed_ == nullptr) {
      return Error{"the tray icon could not be created"};
    }
  }
  if (bus != nullptr) {
    export_tray_menu(toolkit);
    tray->item_ = std::make_unique<StatusNotifier>(bus, toolkit, image, GTK_MENU(tray->menu_),
                                                   [tray = tray.get()] { tray->settle(); });
  } else {
    tray->settle();
  }
  return tray;
}

Tray::~Tray() {
  item_.reset();
  if (xembed_ != nullptr) {
    g_object_unref(xembed_);
  }
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

// One icon at a time: the XEmbed icon stands in while no host shows the item.
void Tray::settle() {
  if (xembed_ != nullptr) {
    gtk_status_icon_set_visible(xembed_, item_ == nullptr || !item_->shown());
  }
}

bool Tray::shown() const {
  return (item_ != nullptr && item_->shown()) ||
         (xembed_ != nullptr && gtk_status_icon_get_visible(xembed_) &&
          gtk_status_icon_is_embedded(xembed_));
}

} // namespace zv::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
