"""python-dbusmock template: a tray host's org.kde.StatusNotifierWatcher whose methods exist from
the moment its name appears, so no registration can arrive before them. Calls are read back with
the mock interface's GetMethodCalls."""
import dbus

BUS_NAME = "org.kde.StatusNotifierWatcher"
MAIN_OBJ = "/StatusNotifierWatcher"
MAIN_IFACE = "org.kde.StatusNotifierWatcher"
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("RegisterStatusNotifierItem", "s", "", ""),
        ("RegisterStatusNotifierHost", "s", "", ""),
    ])
    mock.AddProperties(MAIN_IFACE, {
        "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
        "ProtocolVersion": dbus.Int32(0),
    })
