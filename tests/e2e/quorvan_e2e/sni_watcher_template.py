"""python-dbusmock template: a StatusNotifierWatcher that records who registered which item.

Loaded with `python3 -m dbusmock --template <this file>`. A tray item names itself either by a bus
name (its object then lives at /StatusNotifierItem) or by an object path on its own connection; the
watcher keeps (sender, bus name, object path) for each registration, readable by tests through
Registrations() on the interface app.quorvan.e2e.Watcher.
"""
import dbus

BUS_NAME = "org.kde.StatusNotifierWatcher"
MAIN_OBJ = "/StatusNotifierWatcher"
MAIN_IFACE = "org.kde.StatusNotifierWatcher"
SYSTEM_BUS = False
E2E_IFACE = "app.quorvan.e2e.Watcher"


def load(mock, parameters):
    mock.registrations = []
    mock.AddProperties(MAIN_IFACE, {
        "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
        "ProtocolVersion": dbus.Int32(0),
    })
    mock.AddMethods(MAIN_IFACE, [("RegisterStatusNotifierHost", "s", "", "")])


@dbus.service.method(MAIN_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
def RegisterStatusNotifierItem(self, service, sender=None):
    if str(service).startswith("/"):
        name, path = str(sender), str(service)
    else:
        name, path = str(service), "/StatusNotifierItem"
    self.registrations.append((str(sender), name, path))
    full = name + path
    items = [str(i) for i in self.props[MAIN_IFACE]["RegisteredStatusNotifierItems"]]
    items.append(full)
    self.props[MAIN_IFACE]["RegisteredStatusNotifierItems"] = dbus.Array(items, signature="s")
    self.EmitSignal(MAIN_IFACE, "StatusNotifierItemRegistered", "s", [full])


@dbus.service.method(E2E_IFACE, in_signature="", out_signature="a(sss)")
def Registrations(self):
    return dbus.Array(self.registrations, signature="(sss)")
