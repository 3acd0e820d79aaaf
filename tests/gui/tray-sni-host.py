#!/usr/bin/python3
"""A StatusNotifier host on the session bus, as a desktop's panel plays it
(org.kde.StatusNotifierWatcher with a host registered), driving the program's
tray icon over D-Bus the way a panel does on a right-click: ContextMenu, then
the icon's menu (com.canonical.dbusmenu): AboutToShow, GetLayout, and the
"clicked" event of its "Obnovit" item.

    tray-sni-host.py PROGRAM [ARG...]

Starts PROGRAM on this bus (and the X display it is given), prints what
happened and ends PROGRAM. Exit status 0 when the program survived every step
and "Obnovit" showed its window (xdotool).
"""
import subprocess
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
INTROSPECTION = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A service name or an object path on the caller's connection.
        self.items.append((sender, service))
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    # Qt reads the properties through an interface built from this description.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s for _, s in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def wait(loop_context, until, seconds):
    deadline = time.monotonic() + seconds
    while not until() and time.monotonic() < deadline:
        loop_context.iteration(False)
        time.sleep(0.01)
    return until()


def labels(layout):
    """(id, label) of every item in a GetLayout reply's tree."""
    found = []
    item_id, properties, children = layout
    if "label" in properties:
        found.append((int(item_id), str(properties["label"])))
    for child in children:
        found.extend(labels(child))
    return found


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus)  # held: the name goes with the object
    watcher = Watcher(bus)
    context = GLib.MainContext.default()

    program = subprocess.Popen(sys.argv[1:])
    try:
        if not wait(context, lambda: watcher.items, 15):
            print("FAILED: the program registered no StatusNotifierItem")
            return 1
        sender, service = watcher.items[0]
        owner = sender if service.startswith("/") else service
        path = service if service.startswith("/") else "/StatusNotifierItem"
        item = bus.get_object(owner, path)
        properties = dbus.Interface(item, dbus.PROPERTIES_IFACE)
        print("item %s%s: %s, status %s" % (owner, path, properties.Get(ITEM, "Title"),
                                          properties.Get(ITEM, "Status")))

        def window_shown():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid),
                                    "--name", "^KetraMail"], capture_output=True, text=True)
            return found.returncode == 0 and found.stdout.strip() != ""

        # A right-click where the panel leaves the menu to the program.
        dbus.Interface(item, ITEM).ContextMenu(dbus.Int32(10), dbus.Int32(10))
        wait(context, lambda: False, 1)
        if program.poll() is not None:
            print("FAILED: the program ended (%d) after ContextMenu" % program.returncode)
            return 1
        if window_shown():
            print("FAILED: ContextMenu showed the window instead of leaving it to the menu")
            return 1
        print("ContextMenu: the program runs, its window stays in the tray")

        # The panel's own menu from the icon's exported one.
        menu_path = properties.Get(ITEM, "Menu")
        menu = dbus.Interface(bus.get_object(owner, menu_path), MENU)
        menu.AboutToShow(dbus.Int32(0))
        _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"))
        items = labels(layout)
        print("menu: " + ", ".join(label for _, label in items))
        restore = [i for i, label in items if label.replace("_", "").replace("&", "") == "Obnovit"]
        if not restore:
            print("FAILED: the menu has no \"Obnovit\"")
            return 1
        menu.Event(dbus.Int32(restore[0]), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        wait(context, lambda: False, 1)
        if program.poll() is not None:
            print("FAILED: the program ended (%d) after \"Obnovit\"" % program.returncode)
            return 1
        if not wait(context, window_shown, 10):
            print("FAILED: \"Obnovit\" did not show the window")
            return 1
        print("\"Obnovit\": the window is shown, the program runs")
        return 0
    finally:
        if program.poll() is None:
            program.terminate()
            program.wait()


if __name__ == "__main__":
    sys.exit(main())
