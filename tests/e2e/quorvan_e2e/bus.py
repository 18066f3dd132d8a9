"""A private session bus per test, with mock desktop services the program talks to.

- Notifications: python-dbusmock's notification_daemon template; every Notify call is read back
  through the mock's org.freedesktop.DBus.Mock interface.
- Tray: a StatusNotifierWatcher mock (sni_watcher_template.py) that records registrations; the
  registered item is then driven as a desktop's tray host would: Activate for a left click,
  com.canonical.dbusmenu GetLayout to read the menu and Event(id, "clicked", ...) to choose an item.
"""
import os
import time

import dbus

from .waiting import wait_until

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

MOCK_IFACE = "org.freedesktop.DBus.Mock"
SNI_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def plain(value):
    """dbus-python values as plain Python values (recursively)."""
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return tuple(plain(v) for v in value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


class SessionBus:
    def __init__(self, keeper, env, tmp):
        self.keeper = keeper
        self.env = env
        self.tmp = tmp
        self.address = None
        self._conn = None

    def start(self, timeout=10):
        sock_dir = os.path.join(self.tmp, "bus")
        os.makedirs(sock_dir, exist_ok=True)
        config = os.path.join(self.tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(_CONFIG.format(dir=sock_dir))
        read_fd, write_fd = os.pipe()
        try:
            self.proc = self.keeper.start(
                "dbus-daemon",
                ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                 f"--print-address={write_fd}"],
                env=self.env, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        got = []
        with os.fdopen(read_fd, "rb") as pipe:
            os.set_blocking(pipe.fileno(), False)

            def address_written():
                try:
                    data = pipe.read()
                except BlockingIOError:
                    data = None
                if data:
                    got.append(data)
                if self.proc.poll() is not None:
                    raise AssertionError("dbus-daemon ended at start; see " + self.proc.log_path)
                return b"\n" in b"".join(got)

            wait_until(address_written, timeout, "the session bus address")
        self.address = b"".join(got).decode().strip()
        return self.address

    @property
    def conn(self):
        if self._conn is None:
            self._conn = dbus.bus.BusConnection(self.address)
        return self._conn

    def close(self):
        if self._conn is not None:
            try:
                self._conn.close()
            except Exception:
                pass
            self._conn = None

    def has_owner(self, name):
        return bool(self.conn.name_has_owner(name))

    def start_mock(self, name, args, bus_name, timeout=15):
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=self.address)
        proc = self.keeper.start(name, ["/usr/bin/python3", "-m", "dbusmock"] + args, env=env)

        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"{name} ended at start; see {proc.log_path}")
            return self.has_owner(bus_name)

        wait_until(ready, timeout, f"{bus_name} on the session bus")
        return proc


class Notifications:
    """The desktop's notification server, as a mock that remembers every Notify call."""
    BUS_NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"

    def __init__(self, bus):
        self.bus = bus
        bus.start_mock("notifications", ["--template", "notification_daemon"], self.BUS_NAME)

    def received(self):
        """Every notification shown so far, oldest first, as dicts."""
        obj = self.bus.conn.get_object(self.BUS_NAME, self.PATH)
        calls = obj.GetMethodCalls("Notify", dbus_interface=MOCK_IFACE, timeout=10)
        keys = ["app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
                "expire_timeout"]
        return [dict(zip(keys, plain(args))) for _, args in calls]


class TrayWatcher:
    """org.kde.StatusNotifierWatcher as a mock; hands out the items that register with it."""
    BUS_NAME = "org.kde.StatusNotifierWatcher"
    PATH = "/StatusNotifierWatcher"

    def __init__(self, bus):
        self.bus = bus
        template = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "sni_watcher_template.py")
        bus.start_mock("tray-watcher", ["--template", template], self.BUS_NAME)

    def registrations(self):
        obj = self.bus.conn.get_object(self.BUS_NAME, self.PATH)
        return [tuple(r) for r in plain(obj.Registrations(dbus_interface="app.quorvan.e2e.Watcher",
                                                          timeout=10))]

    def wait_for_item(self, timeout=20):
        """The first item that registers, as a TrayItem."""
        found = wait_until(self.registrations, timeout, "a tray item to register")
        sender, name, path = found[0]
        return TrayItem(self.bus, name, path, sender)


class TrayItem:
    def __init__(self, bus, name, path, sender):
        self.bus, self.name, self.path, self.sender = bus, name, path, sender

    def _item(self):
        return self.bus.conn.get_object(self.name, self.path)

    def property(self, prop):
        return plain(self._item().Get(SNI_IFACE, prop, dbus_interface=PROPS_IFACE, timeout=10))

    def activate(self):
        """What a tray host sends for a left click on the icon."""
        self._item().Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=SNI_IFACE, timeout=10)

    def _menu(self):
        return self.bus.conn.get_object(self.name, self.property("Menu"))

    def menu_items(self):
        """The menu's top-level entries as (id, label) pairs, in order."""
        _, layout = self._menu().GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                           dbus_interface=MENU_IFACE, timeout=10)
        _, _, children = layout
        items = []
        for child in children:
            cid, props, _ = child
            items.append((int(cid), plain(props).get("label", "")))
        return items

    def menu_labels(self):
        return [label for _, label in self.menu_items()]

    def click(self, label):
        """Chooses the menu entry labelled `label`, as a tray host does."""
        ids = [cid for cid, text in self.menu_items() if text == label]
        if not ids:
            raise AssertionError(f"no tray menu entry {label!r} in {self.menu_labels()}")
        self._menu().Event(dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time()) & 0xFFFFFFFF),
                           dbus_interface=MENU_IFACE, timeout=10)
