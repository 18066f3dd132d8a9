"""Driving a program's page through WebKitWebDriver (Debian's webkit2gtk-driver) and selenium.

WebKitWebDriver starts the binary named by the capability "webkitgtk:browserOptions" with the
given arguments and no flag of its own; the program must allow automation (QUORVAN_AUTOMATION=1)
and announce itself under the name passed as browserName.
"""
import json
import socket
import urllib.request

from .waiting import wait_until

WEBDRIVER = "/usr/bin/WebKitWebDriver"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """A WebKitWebDriver process and, once `open` succeeded, the selenium session in `.web`."""

    def __init__(self, keeper, env):
        self.keeper = keeper
        self.env = env
        self.web = None
        self.port = free_port()
        self.proc = keeper.start("webkitwebdriver", [WEBDRIVER, f"--port={self.port}"], env=env)
        wait_until(self._ready, 15, "WebKitWebDriver to listen")

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError("WebKitWebDriver ended at start; see " + self.proc.log_path)
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=2) as r:
                return json.load(r).get("value", {}).get("ready", False)
        except OSError:
            return False

    def open(self, binary, args, browser_name, timeout=60):
        """Starts `binary` through the driver and opens a session on its window's view."""
        from selenium import webdriver
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        RemoteConnection.set_timeout(timeout)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = binary
        for arg in args:
            options.add_argument(arg)
        options.set_capability("browserName", browser_name)
        self.web = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                    options=options)
        self.web.set_script_timeout(timeout)
        return self.web

    def browser_pid(self, comm):
        """The pid of the program the driver started (a child process named `comm`)."""
        from .processes import children_of
        self.keeper.remember_descendants(self.proc)
        for pid, name in children_of(self.proc.pid):
            if name == comm[:15]:
                return pid
        return None

    def quit(self):
        if self.web is not None:
            try:
                self.web.quit()
            except Exception:
                pass
            self.web = None
