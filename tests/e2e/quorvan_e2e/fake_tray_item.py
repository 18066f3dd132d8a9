"""A stand-in tray item, to check the harness's tray driving without the program.

    /usr/bin/python3 -m quorvan_e2e.fake_tray_item LOG LABEL...

Registers /StatusNotifierItem (with a com.canonical.dbusmenu menu of the given labels) with the
session's StatusNotifierWatcher and appends one line per Activate or menu Event to LOG.
Ends on SIGTERM.
"""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SNI = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def note(log, text):
    with open(log, "a") as f:
        f.write(text + "\n")


class Item(dbus.service.Object):
    def __init__(self, conn, log):
        super().__init__(conn, "/StatusNotifierItem")
        self.log = log

    @dbus.service.method(SNI, in_signature="ii", out_signature="")
    def Activate(self, x, y):
        note(self.log, "activate")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        values = {"Menu": dbus.ObjectPath("/MenuBar"), "Id": "fake", "Title": "Fake"}
        return values[prop]


class Menu(dbus.service.Object):
    def __init__(self, conn, log, labels):
        super().__init__(conn, "/MenuBar")
        self.log, self.labels = log, labels

    @dbus.service.method(MENU, in_signature="iias", out_signature="u(ia{sv}av)")
    def GetLayout(self, parent, depth, props):
        children = [dbus.Struct((dbus.Int32(i + 1), {"label": dbus.String(text, variant_level=1)},
                                 dbus.Array([], signature="v")), variant_level=1)
                    for i, text in enumerate(self.labels)]
        return dbus.UInt32(1), (dbus.Int32(0), {}, dbus.Array(children, signature="v"))

    @dbus.service.method(MENU, in_signature="isvu", out_signature="")
    def Event(self, item, kind, data, timestamp):
        note(self.log, f"event {int(item)} {kind} {self.labels[int(item) - 1]}")


def main():
    log, labels = sys.argv[1], sys.argv[2:]
    DBusGMainLoop(set_as_default=True)
    conn = dbus.SessionBus()
    exported = [Item(conn, log), Menu(conn, log, labels)]  # alive while the loop runs
    watcher = conn.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    watcher.RegisterStatusNotifierItem("/StatusNotifierItem",
                                       dbus_interface="org.kde.StatusNotifierWatcher")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    for obj in exported:
        obj.remove_from_connection()


if __name__ == "__main__":
    main()
