"""What a process tree costs, read from /proc: CPU time and context switches per thread, and
memory (PSS and USS) per process. Threads are sampled by id; one that ends between samples keeps
the last figures read, so a thread that lived inside a window still counts."""
import os

WEBKIT_HELPERS = ("WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces")
AGENT = "quorvan-agent"


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def memory_kib(pid):
    """(PSS, USS) of a process in KiB; (0, 0) when it is gone. PSS shares each library page among
    every process mapping it, so it drops when other WebKit programs run beside; USS (private
    pages only) does not, and tells whether a difference is the program's own."""
    pss = uss = 0
    text = _read(f"/proc/{pid}/smaps_rollup") or ""
    for line in text.splitlines():
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            uss += int(line.split()[1])
    return pss, uss


def thread_figures(pid):
    """{tid: (comm, cpu_ns, context switches)} for every live thread of `pid`."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        sched = _read(base + "/schedstat")
        status = _read(base + "/status")
        if sched is None or status is None:
            continue
        comm, switches = "?", 0
        for line in status.splitlines():
            if line.startswith("Name:"):
                comm = line.split(":", 1)[1].strip()
            elif line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                switches += int(line.split()[1])
        out[int(tid)] = (comm, int(sched.split()[0]), switches)
    return out


def role_of(comm, is_root):
    if is_root:
        return "program"
    if comm == "WebKitWebProces":
        return "web"
    if comm == "WebKitNetworkPr":
        return "network"
    if comm == "WebKitGPUProces":
        return "gpu"
    if comm == AGENT[:15]:
        return "agent"
    return None


class TreeMeter:
    """Accumulates the CPU time and context switches of a program and its WebKit helpers and
    agent between `begin()` and the last `sample()`."""

    def __init__(self, root_pid, descendants_of):
        self.root = root_pid
        self.descendants_of = descendants_of
        self.first = {}   # (pid, tid) -> (cpu_ns, switches) at begin, or (0, 0) for later threads
        self.last = {}    # (pid, tid) -> (role, thread comm, cpu_ns, switches)
        self.began = False

    def processes(self):
        found = [(self.root, role_of("", True))]
        for pid, comm in self.descendants_of(self.root):
            role = role_of(comm, False)
            if role:
                found.append((pid, role))
        return found

    def sample(self):
        for pid, role in self.processes():
            for tid, (comm, cpu, switches) in thread_figures(pid).items():
                key = (pid, tid)
                if key not in self.first:
                    self.first[key] = (cpu, switches) if not self.began else (0, 0)
                self.last[key] = (role, comm, cpu, switches)

    def begin(self):
        self.sample()
        self.began = True

    def totals(self):
        """{"by_role": {role: {cpu_ms, switches}}, "by_thread": {"role/comm": {...}}}."""
        by_role, by_thread = {}, {}
        for key, (role, comm, cpu, switches) in self.last.items():
            cpu0, sw0 = self.first.get(key, (0, 0))
            for table, name in ((by_role, role), (by_thread, f"{role}/{comm}")):
                entry = table.setdefault(name, {"cpu_ms": 0.0, "switches": 0, "threads": 0})
                entry["cpu_ms"] += (cpu - cpu0) / 1e6
                entry["switches"] += switches - sw0
                entry["threads"] += 1
        return {"by_role": by_role, "by_thread": by_thread}

    def memory(self):
        """{role: (PSS, USS)} now, summed over the processes of each role."""
        out = {}
        for pid, role in self.processes():
            pss, uss = memory_kib(pid)
            old = out.get(role, (0, 0))
            out[role] = (old[0] + pss, old[1] + uss)
        return out
