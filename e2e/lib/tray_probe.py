#!/usr/bin/python3
"""Reads or clicks a registered tray icon over D-Bus, as a desktop panel would.

  tray_probe.py get SERVICE PATH PROPERTY   -> the property as JSON
  tray_probe.py menu SERVICE PATH           -> the menu's item labels as JSON
  tray_probe.py click SERVICE PATH LABEL    -> sends "clicked" to the menu item with that label
"""
import json
import sys
import time

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def plain(value):
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def menu_items(bus, service, path):
    menu_path = bus.get_object(service, path).Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = dbus.Interface(bus.get_object(service, menu_path), MENU)
    _, layout = menu.GetLayout(0, -1, ["label"])
    items = [(int(child[0]), str(child[1].get("label", ""))) for child in layout[2]]
    return menu, items


def main(argv):
    bus = dbus.SessionBus()
    command, service, path = argv[1], argv[2], argv[3]
    if command == "get":
        value = bus.get_object(service, path).Get(ITEM, argv[4], dbus_interface=dbus.PROPERTIES_IFACE)
        print(json.dumps(plain(value)))
    elif command == "menu":
        print(json.dumps([label for _, label in menu_items(bus, service, path)[1]]))
    elif command == "click":
        menu, items = menu_items(bus, service, path)
        ids = [item_id for item_id, label in items if label == argv[4]]
        if not ids:
            sys.exit(f"no menu item labelled {argv[4]!r} in {items}")
        try:
            menu.Event(ids[0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())))
        except dbus.exceptions.DBusException as error:
            # An item that ends the program (Quit) may take it off the bus
            # before its answer to the click is sent; the caller checks the exit.
            if error.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise
        print(json.dumps(True))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
