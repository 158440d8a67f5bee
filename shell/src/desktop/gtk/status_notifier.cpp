#include "desktop/gtk/status_notifier.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "app/tray.h"
#include "desktop/gtk/activation.h"
#include "desktop/gtk/dbus_menu.h"
#include "identity/product.h"

namespace zv::gtk {
namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_INTERFACE = "org.kde.StatusNotifierWatcher";
// Hosts pick the size that suits their panel.
constexpr int PIXMAP_SIZES[] = {16, 22, 24, 32, 48, 64, 128};

constexpr const char* ITEM_XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Activate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i"/><arg name="y" type="i"/></method>
    <method name="Scroll"><arg name="delta" type="i"/><arg name="orientation" type="s"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// ARGB32 in network byte order, as the protocol carries pixmaps.
GVariant* argb_pixmap(GdkPixbuf* source, int size) {
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_BILINEAR);
  if (scaled == nullptr) {
    return nullptr;
  }
  const int channels = gdk_pixbuf_get_n_channels(scaled);
  const bool alpha = gdk_pixbuf_get_has_alpha(scaled);
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
  GByteArray* argb = g_byte_array_sized_new(static_cast<guint>(size * size * 4));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const guchar pixel[4] = {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]};
      g_byte_array_append(argb, pixel, 4);
    }
  }
  g_object_unref(scaled);
  GBytes* bytes = g_byte_array_free_to_bytes(argb);
  GVariant* data = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return g_variant_new("(ii@ay)", size, size, data);
}

GVariant* pixmaps_of(GdkPixbuf* image) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const int size : image != nullptr ? std::span(PIXMAP_SIZES) : std::span<const int>()) {
    if (GVariant* pixmap = argb_pixmap(image, size)) {
      g_variant_builder_add_value(&builder, pixmap);
    }
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// The installed theme icon when there is one: hosts draw it at their own
// size. Otherwise hosts fall back to the pixmaps.
std::string theme_icon_name() {
  const std::string name(APPLICATION_ID);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str()) ? name : "";
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

bool cancelled(GError* error) {
  const bool was = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return was;
}

} // namespace

// The bus's callbacks, with access to the item.
struct StatusNotifierCalls {
  static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer self) {
    return static_cast<StatusNotifier*>(self)->property(name);
  }

  static void method(GDBusConnection*, const char*, const char*, const char*, const char* name,
                     GVariant* arguments, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifier*>(data);
    const std::string_view method(name);
    if (method == "Activate") {
      on_tray_click(self->toolkit_, MouseButton::left, ButtonState::released);
    } else if (method == "ProvideXdgActivationToken") {
      // Hosts that speak it send it just before the activation it is for.
      const gchar* token = nullptr;
      g_variant_get(arguments, "(&s)", &token);
      note_activation_token(token != nullptr ? token : "");
    } else if (method == "ContextMenu" && self->context_menu_ != nullptr) {
      gint x = 0;
      gint y = 0;
      g_variant_get(arguments, "(ii)", &x, &y);
      pop_up_at(self->context_menu_, x, y);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Where the host says the user clicked, on the screen. A call from the bus
  // carries no event to place the menu by; on Wayland a menu needs a window
  // of ours to hang from, so there the host shows the exported menu itself.
  static void pop_up_at(GtkMenu* menu, gint x, gint y) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
      return;
    }
#endif
    // The host speaks in the screen's pixels; GDK's root window in scaled ones.
    GdkWindow* root = gdk_get_default_root_window();
    const int scale = std::max(1, gdk_window_get_scale_factor(root));
    const GdkRectangle where{x / scale, y / scale, 1, 1};
    // The press the host saw, as GTK would have had it: the menu takes its
    // pointer and time from it.
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(root));
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = GDK_BUTTON_SECONDARY;
    press->button.x_root = where.x;
    press->button.y_root = where.y;
    gdk_event_set_device(
        press, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(root))));
    gtk_menu_popup_at_rect(menu, root, &where, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           press);
    gdk_event_free(press);
  }

  static void registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
      if (!cancelled(error)) {
        static_cast<StatusNotifier*>(data)->set_state(false, false);
      }
      return;
    }
    g_variant_unref(reply);
    auto* self = static_cast<StatusNotifier*>(data);
    self->registered_ = true;
    self->read_host();
  }

  static void host_read(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr && cancelled(error)) {
      return;
    }
    // A watcher that cannot say is taken at its word that it draws items.
    bool host = true;
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        host = g_variant_get_boolean(value) != FALSE;
      }
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    auto* self = static_cast<StatusNotifier*>(data);
    self->set_state(self->registered_, host);
  }
};

StatusNotifier::StatusNotifier(GDBusConnection* bus, Toolkit& toolkit, GdkPixbuf* image,
                               GtkMenu* context_menu, std::function<void()> settled)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), toolkit_(toolkit), context_menu_(context_menu),
      settled_(std::move(settled)),
      wanted_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      service_(wanted_name_), pixmaps_(pixmaps_of(image)) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  static const GDBusInterfaceVTable vtable = {
      StatusNotifierCalls::method, StatusNotifierCalls::get_property, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, ITEM_PATH, node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // Registered under this name only once it is ours: another program of the
  // session could own it first and show its own icon and menu in our place.
  name_ = g_bus_own_name_on_connection(
      bus_, wanted_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->on_name(true);
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->on_name(false);
      },
      this, nullptr);
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, WATCHER_INTERFACE, nullptr, WATCHER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*,
         gpointer self) {
        if (std::string_view(signal).starts_with("StatusNotifierHost")) {
          static_cast<StatusNotifier*>(self)->read_host();
        }
      },
      this, nullptr);
  watch_ = g_bus_watch_name_on_connection(
      bus_, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->on_watcher(true);
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifier*>(self)->on_watcher(false);
      },
      this, nullptr);
}

StatusNotifier::~StatusNotifier() {
  if (pending_ != nullptr) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  g_bus_unwatch_name(watch_);
  g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  g_bus_unown_name(name_);
  g_dbus_connection_unregister_object(bus_, object_);
  g_variant_unref(pixmaps_);
  g_object_unref(bus_);
}

// The name the item goes by: the conventional one once it is ours, else the
// connection's own unique name, which no other program can hold. A loss of
// the conventional one (it was taken first) is followed by a registration
// under the unique name.
void StatusNotifier::on_name(bool owned) {
  const char* unique = g_dbus_connection_get_unique_name(bus_);
  service_ = owned || unique == nullptr ? wanted_name_ : std::string(unique);
  name_settled_ = true;
  if (watcher_present_) {
    on_watcher(true);
  }
}

// A watcher that appears, also one that comes back after it ended, learns of
// the item anew; replies meant for a watcher that has gone are dropped.
void StatusNotifier::on_watcher(bool present) {
  watcher_present_ = present;
  if (pending_ != nullptr) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  pending_ = g_cancellable_new();
  if (!present) {
    set_state(false, false);
  } else if (name_settled_) {
    // Undecided until the watcher answers: the fallback icon stays as it is.
    registered_ = false;
    host_ = false;
    g_dbus_connection_call(bus_, WATCHER_NAME, WATCHER_PATH, WATCHER_INTERFACE,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending_,
                           StatusNotifierCalls::registered, this);
  }
}

void StatusNotifier::read_host() {
  if (!registered_) {
    return;
  }
  g_dbus_connection_call(bus_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", WATCHER_INTERFACE, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, pending_,
                         StatusNotifierCalls::host_read, this);
}

void StatusNotifier::set_state(bool registered, bool host) {
  registered_ = registered;
  host_ = host;
  if (settled_) {
    settled_();
  }
}

GVariant* StatusNotifier::property(const char* name) const {
  const std::string_view which(name);
  const std::string title(TRAY_TOOLTIP);
  if (which == "Category") {
    return g_variant_new_string("ApplicationStatus");
  }
  if (which == "Id") {
    return g_variant_new_string(std::string(TRAY_ID).c_str());
  }
  if (which == "Title") {
    return g_variant_new_string(title.c_str());
  }
  if (which == "Status") {
    return g_variant_new_string("Active");
  }
  if (which == "WindowId") {
    return g_variant_new_int32(0);
  }
  if (which == "IconName") {
    return g_variant_new_string(theme_icon_name().c_str());
  }
  if (which == "IconPixmap") {
    return g_variant_ref(pixmaps_);
  }
  if (which == "OverlayIconPixmap" || which == "AttentionIconPixmap") {
    return empty_pixmaps();
  }
  if (which == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", theme_icon_name().c_str(), empty_pixmaps(), title.c_str(),
                         "");
  }
  if (which == "ItemIsMenu") {
    return g_variant_new_boolean(FALSE); // a left click activates; the menu is the right button's
  }
  if (which == "Menu") {
    return g_variant_new_object_path(TRAY_MENU_PATH);
  }
  return g_variant_new_string(""); // the overlay and attention names, the movie
}

} // namespace zv::gtk
