"""Starting and stopping processes: everything started is stopped by its id at the end.

Each root process is started in a process group of its own. At the end its descendants (found
through /proc while it still runs) and the root itself get SIGTERM, a bounded wait, then SIGKILL;
every process is named by its pid and checked against its start time, so a reused pid is never hit.
"""
import ctypes
import os
import signal
import subprocess
import time

_PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans of the processes we start (a WebKit helper whose program ended, an agent whose
    shell was killed) are re-parented to us instead of to init, so we can stop and reap them."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _stat(pid):
    """(comm, ppid, starttime) of a live process, or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # comm may hold spaces and parentheses: it ends at the LAST ")".
    left, right = data.index("("), data.rindex(")")
    comm = data[left + 1:right]
    fields = data[right + 2:].split()
    state, ppid, starttime = fields[0], int(fields[1]), int(fields[19])
    if state == "Z":
        return (comm, ppid, starttime, True)
    return (comm, ppid, starttime, False)


def children_of(pid):
    """Direct children of `pid` as (pid, comm) pairs."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        st = _stat(int(entry))
        if st and st[1] == pid:
            found.append((int(entry), st[0]))
    return found


def descendants_of(pid):
    """Every live descendant of `pid` as (pid, comm) pairs, parents before children."""
    out, todo = [], [pid]
    while todo:
        parent = todo.pop(0)
        for child, comm in children_of(parent):
            out.append((child, comm))
            todo.append(child)
    return out


def alive(pid):
    st = _stat(pid)
    return st is not None and not st[3]


class Tracked:
    """A process known by pid and start time (so a recycled pid is never mistaken for it)."""

    def __init__(self, pid):
        self.pid = pid
        st = _stat(pid)
        self.start = st[2] if st else None
        self.comm = st[0] if st else "?"

    def is_same_and_alive(self):
        st = _stat(self.pid)
        return st is not None and not st[3] and st[2] == self.start

    def signal(self, sig):
        if self.is_same_and_alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass


class Keeper:
    """Owns every process a test starts, and stops them all in `stop_all`, in reverse order."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.roots = []        # (name, Popen)
        self.extra = {}        # pid -> Tracked: descendants seen while their parents ran
        self._count = 0

    def start(self, name, args, env, stdout=None, stdin=subprocess.DEVNULL, pass_fds=()):
        """Starts `args`; stderr (and stdout unless given) go to a log file named after `name`."""
        self._count += 1
        log_path = os.path.join(self.log_dir, f"{self._count:02d}-{name}.log")
        log = open(log_path, "wb")
        proc = subprocess.Popen(
            args, env=env, stdin=stdin, stdout=stdout if stdout is not None else log,
            stderr=log, start_new_session=True, pass_fds=pass_fds, close_fds=True)
        log.close()
        proc.log_path = log_path
        proc.quorvan_name = name
        self.roots.append((name, proc))
        return proc

    def run(self, name, args, env, timeout):
        """Runs `args` to its end (bounded); returns (exit code, output text)."""
        proc = self.start(name, args, env)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(proc)
            raise AssertionError(f"{name} did not end within {timeout} s")
        with open(proc.log_path, "rb") as f:
            return code, f.read().decode("utf-8", "replace")

    def remember_descendants(self, proc):
        """Records the current descendants of `proc`, so they are stopped even after it ends."""
        if proc.poll() is None:
            self.remember_tree(proc.pid)

    def remember_tree(self, pid):
        """Records `pid` and its current descendants (processes started on our behalf by a
        process we started, such as the program under WebKitWebDriver and its agent)."""
        for child in [pid] + [p for p, _ in descendants_of(pid)]:
            if child not in self.extra and alive(child):
                self.extra[child] = Tracked(child)

    def stop(self, proc, grace=5.0):
        """SIGTERM, a bounded wait, then SIGKILL; reaps the process. Returns its exit code."""
        self.remember_descendants(proc)
        if proc.poll() is None:
            try:
                proc.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=grace)
        return proc.returncode

    def stop_all(self):
        for _, proc in self.roots:
            self.remember_descendants(proc)
        for _, proc in reversed(self.roots):
            try:
                self.stop(proc)
            except Exception:  # keep stopping the others
                pass
        # Descendants that outlived their parents (a WebKit helper, an agent, a browser started
        # by the driver): the same SIGTERM, bounded wait, SIGKILL, each by its own pid.
        _terminate(list(self.extra.values()))
        self.roots.clear()
        self.extra.clear()
        self._reap_orphans()

    def stop_tree(self, proc, grace=5.0):
        """Stops one started process and everything it started, leaving the other roots running
        (for benchmarks that start the same program many times on one display)."""
        self.remember_descendants(proc)
        below = [t for pid, t in self.extra.items() if _is_below(pid, proc.pid)]
        code = self.stop(proc, grace)
        _terminate(below)
        for t in below:
            self.extra.pop(t.pid, None)
        self.roots = [(n, p) for n, p in self.roots if p is not proc]
        return code

    def _reap_orphans(self):
        """Stops and reaps the orphans re-parented to us (see become_subreaper), a few rounds,
        since stopping one can orphan its own children."""
        me = os.getpid()
        for _ in range(5):
            orphans = [pid for pid, _ in children_of(me)]
            if not orphans:
                return
            for pid in orphans:
                _signal_child(pid, signal.SIGTERM)
            deadline = time.monotonic() + 3.0
            while orphans and time.monotonic() < deadline:
                orphans = [pid for pid in orphans if not _reaped(pid)]
                time.sleep(0.05)
            for pid in orphans:
                _signal_child(pid, signal.SIGKILL)
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass


def _is_below(pid, ancestor):
    """Whether `pid` descends from `ancestor` (checked while both still run)."""
    seen = 0
    while pid > 1 and seen < 64:
        st = _stat(pid)
        if st is None:
            return False
        if st[1] == ancestor:
            return True
        pid, seen = st[1], seen + 1
    return False


def _terminate(tracked):
    """SIGTERM, a bounded wait, SIGKILL; reaps those that were re-parented to us."""
    live = [t for t in tracked if t.is_same_and_alive()]
    for t in live:
        t.signal(signal.SIGTERM)
    deadline = time.monotonic() + 3.0
    while time.monotonic() < deadline and any(t.is_same_and_alive() for t in live):
        for t in live:
            _reaped(t.pid)
        time.sleep(0.05)
    for t in live:
        t.signal(signal.SIGKILL)
    for t in live:
        _reaped(t.pid)


def _signal_child(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def _reaped(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return True
    return done == pid
