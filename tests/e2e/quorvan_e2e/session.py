"""One test's private world: folders, X display, session bus, mock services and the program."""
import json
import os
import shutil
import tempfile

from .bus import Notifications, SessionBus, TrayWatcher
from .display import Display
from .processes import Keeper, Tracked, alive, descendants_of
from .waiting import holds_for, wait_until
from .webdriver import Driver

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PROGRAM = "quorvan_desktop"
AGENT = "quorvan-agent"
PENDING_FILE = os.path.join(SOURCE_DIR, "tests", "e2e", "pending-features.txt")


class Skip(Exception):
    """The scenario cannot run here; the message says why."""


def pending_features():
    """Features named in tests/e2e/pending-features.txt: not built yet, so their scenarios skip."""
    try:
        with open(PENDING_FILE) as f:
            lines = [line.split("#", 1)[0].strip() for line in f]
    except FileNotFoundError:
        return set()
    return {line for line in lines if line}


class App:
    """A started program: by the harness directly (`proc` set) or by WebKitWebDriver (`web`)."""

    def __init__(self, session, pid, proc=None, driver=None):
        self.session = session
        self.pid = pid
        self.proc = proc
        self.driver = driver
        self.web = driver.web if driver else None
        self._tracked = Tracked(pid)

    def alive(self):
        if self.proc is not None:
            return self.proc.poll() is None
        return self._tracked.is_same_and_alive()

    def wait_exit(self, timeout):
        """The exit code (only known when the harness started the program itself)."""
        wait_until(lambda: not self.alive(), timeout, f"{PROGRAM} to exit")
        return self.proc.wait(timeout=1) if self.proc is not None else None

    def agents(self):
        """Pids of the running quorvan-agent processes started by this program."""
        return [pid for pid, comm in descendants_of(self.pid) if comm == AGENT and alive(pid)]

    def wait_for_agent(self, timeout=20, other_than=()):
        def found():
            self.session.keeper.remember_tree(self.pid)
            pids = [p for p in self.agents() if p not in other_than]
            return pids[0] if pids else None
        return wait_until(found, timeout, f"a running {AGENT}")

    # Page helpers (WebDriver only).
    def js(self, script, *args):
        return self.web.execute_script(script, *args)

    def text(self, selector):
        return self.js("const e = document.querySelector(arguments[0]); "
                       "return e ? e.textContent : null;", selector)

    def wait_for_text(self, selector, expected, timeout=20):
        return wait_until(lambda: self.text(selector) == expected, timeout,
                          f"{selector} to read {expected!r} (last: {self.text(selector)!r})")


class Session:
    """Everything one scenario uses; `close()` stops all of it, also after a failure."""

    def __init__(self, name, build_dir, artifacts_dir):
        self.name = name
        self.build_dir = os.path.abspath(build_dir)
        self.artifacts_dir = artifacts_dir
        self.tmp = tempfile.mkdtemp(prefix="quorvan-e2e-")
        self.logs = os.path.join(self.tmp, "logs")
        os.makedirs(self.logs)
        self.keeper = Keeper(self.logs)
        self.home = self._dir("home")
        self.env = self._base_env()
        self.display = None
        self.bus = None
        self._notifications = None
        self._tray = None
        self._drivers = []
        self.record_path = os.path.join(self.tmp, "agent-requests.jsonl")

    # Set-up -------------------------------------------------------------------------------
    def _dir(self, name, mode=0o755):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _base_env(self):
        keep = ("PATH", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                "TSAN_OPTIONS")
        env = {k: os.environ[k] for k in keep if k in os.environ}
        # Stand-in agent switches given to the runner reach every program it starts (a
        # scenario's own `sim` switches and the request record take precedence).
        env.update({k: v for k, v in os.environ.items() if k.startswith("QUORVAN_SIM_")})
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self._dir("config"),
            "XDG_DATA_HOME": self._dir("data"),
            "XDG_CACHE_HOME": self._dir("cache"),
            "XDG_STATE_HOME": self._dir("state"),
            "XDG_RUNTIME_DIR": self._dir("runtime", 0o700),
            # No accessibility bus helpers: they would outlive the test's bus.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            # Helpers run from the source tree (mocks, the stand-in tray item) leave no caches.
            "PYTHONDONTWRITEBYTECODE": "1",
        })
        env.setdefault("LANG", "C.UTF-8")
        return env

    def start_desktop(self):
        """The X display and the session bus; call before starting any program."""
        if self.display is None:
            self.display = Display(self.keeper, self.env)
            self.env["DISPLAY"] = self.display.start()
        if self.bus is None:
            self.bus = SessionBus(self.keeper, self.env, self.tmp)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.start()
        return self

    def notifications(self):
        """The notification server mock (started on first use)."""
        self.start_desktop()
        if self._notifications is None:
            self._notifications = Notifications(self.bus)
        return self._notifications

    def tray(self):
        """The tray watcher mock (started on first use; start it before the program)."""
        self.start_desktop()
        if self._tray is None:
            self._tray = TrayWatcher(self.bus)
        return self._tray

    # Programs -----------------------------------------------------------------------------
    def bin(self, name):
        return os.path.join(self.build_dir, "bin", name)

    def require(self, *features):
        """Skips the scenario when a binary is missing or a feature is listed as pending."""
        for name in (PROGRAM, AGENT):
            if not os.access(self.bin(name), os.X_OK):
                raise Skip(f"{self.bin(name)} is not built")
        pending = pending_features() & set(features)
        if pending:
            raise Skip("not built yet: " + ", ".join(sorted(pending)) +
                       " (listed in tests/e2e/pending-features.txt)")

    def app_env(self, sim=None, extra=None):
        env = dict(self.env)
        env["QUORVAN_SIM_RECORD"] = self.record_path
        for key, value in (sim or {}).items():
            env["QUORVAN_SIM_" + key] = str(value)
        env.update(extra or {})
        return env

    def start_app(self, args=(), sim=None, webdriver=False, env=None):
        """Starts quorvan_desktop with the stand-in agent beside it.

        `sim`: QUORVAN_SIM_* switches without the prefix, e.g. {"LINKED": 1}. With `webdriver`,
        the program is started by WebKitWebDriver with QUORVAN_AUTOMATION=1 and the returned
        App has `.web`, the selenium session on the page.
        """
        self.start_desktop()
        app_env = self.app_env(sim, env)
        if webdriver:
            app_env["QUORVAN_AUTOMATION"] = "1"
            driver = Driver(self.keeper, app_env)
            self._drivers.append(driver)
            driver.open(self.bin(PROGRAM), list(args), PROGRAM)
            pid = wait_until(lambda: driver.browser_pid(PROGRAM), 10, "the program's pid")
            self.keeper.remember_tree(pid)
            return App(self, pid, driver=driver)
        proc = self.keeper.start(PROGRAM, [self.bin(PROGRAM)] + list(args), env=app_env)
        return App(self, proc.pid, proc=proc)

    def run_app(self, args=(), sim=None, timeout=20):
        """Runs quorvan_desktop to its end (a second start); returns (exit code, output)."""
        self.start_desktop()
        return self.keeper.run(PROGRAM + "-again", [self.bin(PROGRAM)] + list(args),
                               self.app_env(sim), timeout)

    def start_driven(self, binary, args, browser_name, env=None):
        """Any automation-capable program under WebKitWebDriver (used by the harness's own
        checks with the bare WebKit program). Returns (driver, pid)."""
        self.start_desktop()
        run_env = dict(self.env, QUORVAN_AUTOMATION="1")
        run_env.update(env or {})
        driver = Driver(self.keeper, run_env)
        self._drivers.append(driver)
        driver.open(binary, list(args), browser_name)
        comm = os.path.basename(binary)
        pid = wait_until(lambda: driver.browser_pid(comm), 10, f"the pid of {comm}")
        self.keeper.remember_tree(pid)
        return driver, pid

    # Observations -------------------------------------------------------------------------
    def recorded_requests(self):
        """The request lines the stand-in agent received (all agents of this test), parsed;
        a line that is not JSON is kept as a string."""
        try:
            with open(self.record_path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            return []
        out = []
        for line in raw.split(b"\n"):
            if not line.strip():
                continue
            try:
                out.append(json.loads(line))
            except ValueError:
                out.append(line.decode("utf-8", "replace"))
        return out

    def requests_with(self, cmd):
        return [r for r in self.recorded_requests() if isinstance(r, dict) and r.get("cmd") == cmd]

    def wait_for_request(self, cmd, timeout=20, where=lambda r: True, count=1):
        return wait_until(lambda: len([r for r in self.requests_with(cmd) if where(r)]) >= count
                          and self.requests_with(cmd), timeout,
                          f"the agent to receive {cmd!r}")

    wait_until = staticmethod(wait_until)
    holds_for = staticmethod(holds_for)

    # End ----------------------------------------------------------------------------------
    def save_failure_artifacts(self):
        """A screenshot of the display and every process log, under the artifacts folder."""
        target = os.path.join(self.artifacts_dir, self.name)
        os.makedirs(target, exist_ok=True)
        saved = []
        if self.display is not None and self.display.name:
            shot = os.path.join(self.artifacts_dir, self.name + ".png")
            if self.display.screenshot(shot):
                saved.append(shot)
        for name in os.listdir(self.logs):
            shutil.copy(os.path.join(self.logs, name), os.path.join(target, name))
        if os.path.exists(self.record_path):
            shutil.copy(self.record_path, os.path.join(target, "agent-requests.jsonl"))
        saved.append(target)
        return saved

    def close(self):
        for driver in self._drivers:
            driver.quit()
        if self.bus is not None:
            self.bus.close()
        self.keeper.stop_all()
        shutil.rmtree(self.tmp, ignore_errors=True)
