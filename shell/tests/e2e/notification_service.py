#!/usr/bin/python3
"""A notification service for the end-to-end tests, as the freedesktop Desktop
Notifications Specification 1.2 describes it: owns org.freedesktop.Notifications
on the session bus and prints each notification as one JSON line.

  notification_service.py CLICK_FILE

When CLICK_FILE appears, the user clicks the last notification: the service
emits ActionInvoked with the "default" key (the spec's default action) and
removes the file.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = f"""<node><interface name="{NAME}">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/>
    <arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/>
    <arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/>
    <arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{{sv}}" direction="in"/>
    <arg name="expire_timeout" type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg name="name" type="s" direction="out"/>
    <arg name="vendor" type="s" direction="out"/>
    <arg name="version" type="s" direction="out"/>
    <arg name="spec_version" type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
  <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
</interface></node>"""

state = {"next": 1, "last": None, "connection": None}


def on_call(connection, sender, path, interface, method, args, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("zv-test", "zv", "1", "1.2")))
    elif method == "CloseNotification":
        (nid,) = args.unpack()
        invocation.return_value(None)
        # Reason 3: closed by a call to CloseNotification.
        connection.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
    elif method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = args.unpack()
        nid = replaces or state["next"]
        state["next"] = max(state["next"], nid + 1)
        state["last"] = nid
        print(json.dumps({"id": nid, "app_name": app_name, "summary": summary, "body": body,
                          "actions": actions}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (nid,)))


def watch_clicks(click_file):
    if os.path.exists(click_file) and state["last"] is not None:
        os.remove(click_file)
        state["connection"].emit_signal(None, PATH, NAME, "ActionInvoked",
                                        GLib.Variant("(us)", (state["last"], "default")))
    return True


def main():
    click_file = sys.argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def acquired(connection, name):
        state["connection"] = connection
        connection.register_object(PATH, node.interfaces[0], on_call, None, None)
        print(json.dumps({"ready": True}), flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, None, acquired,
                     lambda *_: loop.quit())
    GLib.timeout_add(100, watch_clicks, click_file)
    loop.run()


main()
