#!/usr/bin/python3
"""Prints, as JSON, the accessibility tree of the application named on the
command line, as assistive technology reads it over AT-SPI.

  a11y_tree.py APP                 print APP's tree
  a11y_tree.py APP --press NAME    press APP's push button NAME, as a screen
                                   reader's user does; prints whether it did"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def node(accessible, depth):
    entry = {
        "role": accessible.get_role_name(),
        "name": accessible.get_name() or "",
        "attributes": accessible.get_attributes() or {},
        "states": [Atspi.StateType(s).value_nick for s in accessible.get_state_set().get_states()],
        "children": [],
    }
    component = accessible.get_component_iface()
    if component is not None:
        box = component.get_extents(Atspi.CoordType.SCREEN)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    if depth < 40:
        for i in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(i)
            if child is not None:
                entry["children"].append(node(child, depth + 1))
    return entry


def press(accessible, name, depth=0):
    if accessible.get_role() == Atspi.Role.PUSH_BUTTON and accessible.get_name() == name:
        return accessible.get_action_iface().do_action(0)
    if depth < 40:
        for i in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(i)
            if child is not None and press(child, name, depth + 1):
                return True
    return False


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    apps = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    found = [app for app in apps if app is not None and app.get_name() == wanted]
    if len(sys.argv) == 4 and sys.argv[2] == "--press":
        print(json.dumps(any(press(app, sys.argv[3]) for app in found)))
        return
    print(json.dumps([node(app, 0) for app in found]))


main()
