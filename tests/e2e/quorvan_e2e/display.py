"""A private X display (Xvfb) and what a test does with windows on it.

There is no window manager on the display. A window manager's close button sends the window a
WM_DELETE_WINDOW client message (ICCCM), which GTK turns into "delete-event"; `close_window` sends
exactly that message through libX11 (ctypes), so the program sees a real close request. (`xdotool
windowclose` would destroy the window instead, and `wmctrl -c` needs a window manager.)
"""
import ctypes
import ctypes.util
import os
import subprocess

from .waiting import wait_until


class Display:
    def __init__(self, keeper, env):
        self.keeper = keeper
        self.name = None
        self.proc = None
        self._env = env

    def start(self, timeout=15):
        read_fd, write_fd = os.pipe()
        try:
            self.proc = self.keeper.start(
                "xvfb",
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"],
                env=self._env, pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        # Xvfb writes the display number it picked once it accepts clients.
        chunks = []
        with os.fdopen(read_fd, "rb") as pipe:
            os.set_blocking(pipe.fileno(), False)

            def number_written():
                try:
                    data = pipe.read()
                except BlockingIOError:
                    data = None
                if data:
                    chunks.append(data)
                if self.proc.poll() is not None:
                    raise AssertionError("Xvfb ended at start; see " + self.proc.log_path)
                return b"\n" in b"".join(chunks)

            wait_until(number_written, timeout, "Xvfb to pick a display")
        self.name = ":" + b"".join(chunks).decode().strip()
        return self.name

    def _tool(self, args, timeout=10):
        env = dict(self._env, DISPLAY=self.name)
        return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)

    def find_windows(self, title, only_visible=False):
        """Ids of the windows whose WM_NAME is exactly `title`."""
        import re
        args = ["xdotool", "search"]
        if only_visible:
            args.append("--onlyvisible")
        args += ["--name", "^" + re.escape(title) + "$"]
        out = self._tool(args)
        return [int(line) for line in out.stdout.split() if line.strip().isdigit()]

    def wait_for_window(self, title, timeout=20, visible=True):
        """The id of a window named `title` (mapped and viewable unless `visible` is False)."""
        def found():
            for wid in self.find_windows(title):
                if not visible or self.is_viewable(wid):
                    return wid
            return None
        return wait_until(found, timeout, f"a {'visible ' if visible else ''}window {title!r}")

    def map_state(self, wid):
        """"IsViewable", "IsUnMapped" or "IsUnviewable"; None when the window is gone."""
        out = self._tool(["xwininfo", "-id", str(wid)])
        if out.returncode != 0:
            return None
        for line in out.stdout.splitlines():
            line = line.strip()
            if line.startswith("Map State:"):
                return line.split(":", 1)[1].strip()
        return None

    def is_viewable(self, wid):
        return self.map_state(wid) == "IsViewable"

    def any_visible(self, title):
        return any(self.is_viewable(w) for w in self.find_windows(title))

    def close_window(self, wid):
        """Sends the window manager's close request (WM_DELETE_WINDOW) to window `wid`."""
        send_delete_window(self.name, wid)

    def screenshot(self, path):
        """The whole screen as a PNG; returns True when it was written."""
        try:
            out = self._tool(["import", "-display", self.name, "-window", "root", path], timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            return False
        return out.returncode == 0 and os.path.exists(path)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0


def _libx11():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XSendEvent.restype = ctypes.c_int
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def send_delete_window(display_name, wid):
    x = _libx11()
    dpy = x.XOpenDisplay(display_name.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display_name}")
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = wid
        event.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x.XSendEvent(dpy, wid, 0, _NO_EVENT_MASK, ctypes.byref(event)):
            raise AssertionError(f"XSendEvent to window {wid} failed")
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)
