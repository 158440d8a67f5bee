#!/usr/bin/python3
"""A StatusNotifierWatcher and host for the end-to-end tests.

  sni_host.py watch [--no-host]   own the watcher name on the session bus; for
                                  each item that registers, print one JSON line
                                  with its service and properties
  sni_host.py activate SERVICE [TOKEN]
                                  a left click on the item; with a token, first
                                  handed over as Plasma's host hands its XDG
                                  activation token (ProvideXdgActivationToken)
  sni_host.py context-menu SERVICE
                                  a host that asks the item for its menu at
                                  200,300 instead of showing it itself
  sni_host.py layout SERVICE      print the item's menu as a JSON list
  sni_host.py click SERVICE LABEL choose the menu item with this label
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER_XML = f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(service, path, interface, method, args, reply=None):
    return bus().call_sync(service, path, interface, method, args,
                           GLib.VariantType(reply) if reply else None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def item_properties(service):
    (props,) = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                    "GetAll", GLib.Variant("(s)", (ITEM,)), "(a{sv})").unpack()
    pixmaps = props.pop("IconPixmap", [])
    props["IconPixmap"] = [[w, h, len(data)] for (w, h, data) in pixmaps]
    props["ToolTip"] = {"icon": props["ToolTip"][0], "title": props["ToolTip"][2],
                        "text": props["ToolTip"][3]}
    for name in ("OverlayIconPixmap", "AttentionIconPixmap"):
        props.pop(name, None)
    return props


def watch(host):
    items = []
    connection = bus()

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            name = sender if service.startswith("/") else service
            invocation.return_value(None)
            items.append(name)
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (name,)))
            try:
                line = {"event": "registered", "service": name,
                        "properties": item_properties(name)}
            except GLib.Error as error:
                line = {"event": "registered", "service": name, "error": error.message}
            print(json.dumps(line), flush=True)
        else:
            invocation.return_value(None)

    def on_get(conn, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", host),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    connection.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get)
    loop = GLib.MainLoop()

    def acquired(*_):
        print(json.dumps({"event": "watching", "host": host}), flush=True)

    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


def menu_of(service):
    (path,) = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", (ITEM, "Menu")), "(v)").unpack()
    return path


def layout(service):
    path = menu_of(service)
    _, (_, _, children) = call(service, path, MENU, "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    return [{"id": child[0], "label": child[1].get("label", ""),
             "type": child[1].get("type", "standard")} for child in children]


def click(service, label):
    path = menu_of(service)
    for entry in layout(service):
        if entry["label"] == label:
            call(service, path, MENU, "Event",
                 GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)))
            return
    sys.exit(f"no menu item labelled {label!r}")


def main(args):
    if args[:1] == ["watch"]:
        watch(host="--no-host" not in args)
    elif args[:1] == ["activate"] and len(args) in (2, 3):
        if len(args) == 3:
            call(args[1], "/StatusNotifierItem", ITEM, "ProvideXdgActivationToken",
                 GLib.Variant("(s)", (args[2],)))
        call(args[1], "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
    elif args[:1] == ["context-menu"] and len(args) == 2:
        call(args[1], "/StatusNotifierItem", ITEM, "ContextMenu", GLib.Variant("(ii)", (200, 300)))
    elif args[:1] == ["layout"] and len(args) == 2:
        print(json.dumps(layout(args[1])))
    elif args[:1] == ["click"] and len(args) == 3:
        click(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
