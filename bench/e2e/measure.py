#!/usr/bin/python3
"""Measures the real program and the bare WebKit program side by side, in one run, on one private
X display and session bus (the end-to-end harness's). Run with Debian's /usr/bin/python3:

    /usr/bin/python3 bench/e2e/measure.py [--build build] [--runs 20] [--warmups 3]
                                          [--real-call agent,version] [--repeats 5]
                                          [--flood 1000:5000,10000:50000,0:100000]
                                          [--idle-seconds 60]
                                          [--only startup,memory,roundtrip,events,idle,size]
                                          [--json FILE]

Start-up: exec → the first "status" call, which for quorvan_desktop is the page's first request as
the stand-in agent records it (QUORVAN_SIM_RECORD, polled every millisecond) and for the bare
program the page's first script message (its own monotonic stamp). Runs alternate between the
two programs so both see the same machine state.
Memory: peak of the summed PSS (/proc/PID/smaps_rollup, every 100 ms) of the program and its
WebKit child processes during the first 3 s after that first call, and of the program alone; the
stand-in agent is not counted. Also each helper's own peak PSS, and the peak summed USS (private
pages), which other WebKit programs running beside do not move.
Page round trip: the same script (bench/bare-webkit/page/roundtrip.js) runs in both pages through
WebDriver: N sequential calls, then bursts of 1,000 and 10,000 calls at once; repetitions
alternate between the two programs. The call is the
cheapest page → native call of each: the bare message handler, and the program's "app|version"
(or, with --real-call agent, agent_request "status" through the shell to the stand-in agent;
--real-call agent,version, the default, runs both in the program's one session, alternating with
the bare program, so the trip through the agent and the bridge alone come from one run).
Events: in the program's same WebDriver session, the stand-in agent floods the page with numbered
events stamped with the wall clock (QUORVAN_SIM_FLOOD, request sim.flood) at each RATE:COUNT of
--flood (rate 0: as fast as they go); the page counts them and takes each one's delay. Reported:
events a second as the page received them, and the median, p99 and largest delay.
Idle: the bare program, the bare program polling "status" every 5000 ms as the real page does,
the program shown and the program started hidden, all started side by side and left alone; after
their first call and a few seconds to settle, the CPU time and context switches of every thread
of the program, its WebKit helpers and its agent over --idle-seconds, and each one's PSS and USS
at the end of that window.
Size: the stripped executables.

A program that is not built is reported as such; ratios are real / bare.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quorvan_e2e.processes import become_subreaper, descendants_of  # noqa: E402
from quorvan_e2e.session import Session  # noqa: E402
from quorvan_e2e.waiting import wait_until  # noqa: E402

from flood import flood  # noqa: E402
from idle import idle  # noqa: E402
from procstat import WEBKIT_HELPERS, memory_kib  # noqa: E402

ROUNDTRIP_JS = os.path.join(ROOT, "bench", "bare-webkit", "page", "roundtrip.js")
POLL_MS = 5000
# The program's agent is linked (a user's usual state, with folder pairs drawn at every poll),
# sends no chat messages of its own during a measurement, and floods only when asked.
REAL_SIM = {"QUORVAN_SIM_LINKED": "1", "QUORVAN_SIM_CHAT_MS": "0", "QUORVAN_SIM_FLOOD": "1"}
# Each helper's own peak, to tell which process a difference in the summed peak comes from.
HELPER_KEYS = {"WebKitWebProces": "pss_web_kib", "WebKitNetworkPr": "pss_network_kib",
               "WebKitGPUProces": "pss_gpu_kib"}
REAL_CALLS = {
    "version": "(i) => window.__QUORVAN__.core.invoke('app|version', {})",
    "agent": "(i) => window.__QUORVAN__.core.invoke('agent_request', {cmd: 'status', args: {}})",
}


class Program:
    """How to start one of the two programs and recognise its first call."""

    def __init__(self, session, key, binary, browser_name, call_js, args=(), env=None):
        self.session = session
        self.key = key
        self.binary = binary
        self.browser_name = browser_name
        self.call_js = call_js
        self.args = list(args)
        base = os.path.join(session.tmp, key)
        self.env = dict(session.env)
        self.env.update(env or {})
        for var, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(base, sub)
            os.makedirs(path, exist_ok=True)
            self.env[var] = path
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.runs = 0

    def built(self):
        return os.access(self.binary, os.X_OK)

    def start(self):
        """Starts the program; returns (proc, t0_ns, wait_first_call) where wait_first_call()
        answers the monotonic ns of the first "status" call."""
        self.runs += 1
        env = dict(self.env)
        if self.key.startswith("bare"):
            t0 = time.monotonic_ns()
            proc = self.session.keeper.start(self.key, [self.binary] + self.args, env=env,
                                             stdout=subprocess.PIPE)
            stamps = {}

            def read():
                for line in proc.stdout:
                    parts = line.decode("utf-8", "replace").split()
                    if len(parts) == 2 and parts[0] == "first-status":
                        stamps["status"] = int(parts[1])
            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            return proc, t0, lambda: stamps.get("status")
        record = os.path.join(self.session.tmp, f"record-{self.key}-{self.runs}.jsonl")
        env["QUORVAN_SIM_RECORD"] = record
        t0 = time.monotonic_ns()
        proc = self.session.keeper.start(self.key, [self.binary] + self.args, env=env)
        seen = {}

        def first_status():
            if "status" in seen:
                return seen["status"]
            try:
                with open(record, "rb") as f:
                    for line in f:
                        try:
                            if json.loads(line).get("cmd") == "status":
                                seen["status"] = time.monotonic_ns()
                                return seen["status"]
                        except ValueError:
                            pass
            except FileNotFoundError:
                pass
            return None
        return proc, t0, first_status

    def stop(self, proc):
        self.session.keeper.stop_tree(proc)


def measure_start(program, sample_memory):
    proc, t0, first_call = program.start()
    try:
        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"{program.key} ended during start-up; see {proc.log_path}")
            return first_call()
        stamp = wait_until(ready, 30, f"the first status call of {program.key}", interval=0.001)
        startup_ms = (stamp - t0) / 1e6
        memory = None
        if sample_memory:
            peak_total = peak_alone = peak_uss = 0
            peak_by_helper = {comm: 0 for comm in WEBKIT_HELPERS}
            end = time.monotonic() + 3.0
            while time.monotonic() < end:
                helpers = [(pid, comm) for pid, comm in descendants_of(proc.pid)
                           if comm in WEBKIT_HELPERS]
                alone, uss = memory_kib(proc.pid)
                by_helper = dict.fromkeys(WEBKIT_HELPERS, 0)
                for pid, comm in helpers:
                    pss, private = memory_kib(pid)
                    by_helper[comm] += pss
                    uss += private
                total = alone + sum(by_helper.values())
                peak_total, peak_alone = max(peak_total, total), max(peak_alone, alone)
                peak_uss = max(peak_uss, uss)
                for comm, kib in by_helper.items():
                    peak_by_helper[comm] = max(peak_by_helper[comm], kib)
                time.sleep(0.1)
            memory = (peak_total, peak_alone, peak_by_helper, peak_uss)
        return startup_ms, memory
    finally:
        program.stop(proc)


def startup_and_memory(programs, runs, warmups, with_memory):
    results = {p.key: {"startup_ms": [], "pss_total_kib": [], "pss_alone_kib": [],
                       "uss_total_kib": [],
                       **{HELPER_KEYS[comm]: [] for comm in WEBKIT_HELPERS}}
               for p in programs}
    programs = list(programs)
    for i in range(warmups + runs):
        for program in list(programs):  # alternate, so both see the same machine state
            try:
                ms, memory = measure_start(program, with_memory and i >= warmups)
            except AssertionError as e:
                # A program that never makes its first call (a part not built yet) is dropped;
                # the other one's figures still count.
                print(f"{program.key}: start-up not measured: {e}", file=sys.stderr)
                programs.remove(program)
                continue
            if i < warmups:
                continue
            results[program.key]["startup_ms"].append(ms)
            if memory:
                results[program.key]["pss_total_kib"].append(memory[0])
                results[program.key]["pss_alone_kib"].append(memory[1])
                results[program.key]["uss_total_kib"].append(memory[3])
                for comm, kib in memory[2].items():
                    results[program.key][HELPER_KEYS[comm]].append(kib)
    return results


def driven(programs, sequential, repeats, extra_calls=(), flood_plans=()):
    """Opens a WebDriver session on each program, then runs the round trip `repeats` times,
    alternating between the programs so both meet the same machine load. `extra_calls` are
    (key, call_js) pairs run in the real program's same session beside its own call, so the
    bridge alone and the trip through the agent are measured in one run. Then the event floods of
    `flood_plans` in the real program's session. Answers (round trips, floods)."""
    with open(ROUNDTRIP_JS) as f:
        source = f.read()

    def script_for(call_js):
        return ("const done = arguments[arguments.length - 1];\n" + source +
                f"\nconst call = {call_js};\n"
                f"quorvanRoundTrip(call, {int(sequential)}).then(done, "
                "(e) => done({error: String(e)}));")
    drivers = {}
    scripts = {}  # result key -> (driver, script)
    results = {}
    floods = []
    try:
        for program in programs:
            try:
                driver, _ = program.session.start_driven(
                    program.binary, program.args, program.browser_name,
                    env={k: v for k, v in program.env.items()
                         if k.startswith(("HOME", "XDG_", "QUORVAN_SIM_"))})
            except Exception as e:  # one side failing must not hide the other's figures
                print(f"{program.key}: round trip not measured: {e}", file=sys.stderr)
                continue
            drivers[program.key] = driver
            web = driver.web
            wait_until(lambda: web.execute_script("return document.readyState") == "complete",
                       30, "the page to load")
            calls = [(program.key, program.call_js)]
            if program.key == "real":
                calls += list(extra_calls)
            for key, call_js in calls:
                scripts[key] = (driver, script_for(call_js))
                results[key] = []
        for _ in range(repeats):
            for key, (driver, script) in list(scripts.items()):
                result = driver.web.execute_async_script(script)
                if "error" in result:
                    print(f"{key}: the round trip failed: {result['error']}", file=sys.stderr)
                    del scripts[key]
                    continue
                results[key].append(result)
        if flood_plans and "real" in drivers:
            try:
                floods = flood(drivers["real"], flood_plans)
            except Exception as e:  # the round trips above still count
                print(f"events not measured: {e}", file=sys.stderr)
        return results, floods
    finally:
        for program in programs:
            if program.key in drivers:
                driver = drivers[program.key]
                driver.quit()
                program.session.keeper.stop_tree(driver.proc)


def idle_minute(session, bare, real, seconds, settle):
    """The idle window for the bare program (plain and polling) and the program (shown and
    hidden), each with folders of its own, started side by side."""
    variants = [
        Program(session, "bare-idle", bare.binary, bare.browser_name, bare.call_js),
        Program(session, "bare-poll", bare.binary, bare.browser_name, bare.call_js,
                args=["--poll-ms", str(POLL_MS)]),
    ]
    if real.built():
        variants += [
            Program(session, "real-shown", real.binary, real.browser_name, real.call_js,
                    env=REAL_SIM),
            Program(session, "real-hidden", real.binary, real.browser_name, real.call_js,
                    args=["--hidden"], env=REAL_SIM),
        ]

    def starter(program):
        def start():
            proc, t0, first_call = program.start()
            return proc, t0, first_call, lambda: program.stop(proc)
        return start
    # A first start of each fills its caches, as at a user's second start.
    for program in variants:
        proc, _, first_call = program.start()
        try:
            wait_until(first_call, 60, f"the first call of {program.key}", interval=0.01)
        finally:
            program.stop(proc)
    return idle([(p.key, starter(p)) for p in variants], seconds, settle, descendants_of,
                wait_until)


def load_average():
    with open("/proc/loadavg") as f:
        return [float(v) for v in f.read().split()[:3]]


def stripped_size(binary):
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, "stripped")
        subprocess.run(["strip", "-o", target, binary], check=True, capture_output=True)
        return os.path.getsize(target)


def describe(values, unit, digits=1):
    if not values:
        return "-"
    return (f"median {statistics.median(values):.{digits}f} {unit} "
            f"(min {min(values):.{digits}f}, max {max(values):.{digits}f}, n={len(values)})")


def ratio(real, bare):
    if not real or not bare:
        return "-"
    return f"{statistics.median(real) / statistics.median(bare):.2f}x"


def pair_spread(real, bare):
    """The spread of the ratio over the repetitions, each real one against the bare one of the
    same turn."""
    pairs = [r / b for r, b in zip(real, bare) if b]
    if len(pairs) < 2:
        return ""
    return f"  (pairs {min(pairs):.2f}-{max(pairs):.2f})"


def fmt_ms(value):
    return "-" if value is None else f"{value:.1f} ms"


def print_idle(windows):
    """CPU and context switches per program over the idle windows (medians when there are
    several), the share of each process in the first window, and the memory at the end; ratios
    against the bare program polling as the real page does and against the plain bare program."""
    def median_of(get):
        values = [v for v in (get(w) for w in windows) if v is not None]
        return statistics.median(values) if values else None

    def total(name, field):
        return median_of(lambda w: sum(v[field] for v in w[name]["by_role"].values())
                         if name in w else None)

    def mem(name, field, roles=("program", "web", "network", "gpu")):
        return median_of(lambda w: sum(v[field] for r, v in w[name]["memory_kib"].items()
                                       if r in roles) if name in w else None)

    figures = windows[0]
    seconds = next(iter(figures.values()))["seconds"]
    polls = seconds * 1000 / POLL_MS
    print(f"idle, {len(windows)} window(s) of {seconds:.0f} s side by side ({polls:.0f} polls of "
          "the page each; medians); ratio against bare-poll / bare-idle")
    rows = [("CPU ms, all processes", lambda n: total(n, "cpu_ms"), "{:.0f}"),
            ("context switches", lambda n: total(n, "switches"), "{:.0f}"),
            ("  per 5-s poll", lambda n: total(n, "switches") / polls if figures.get(n) else None,
             "{:.1f}"),
            ("CPU ms per 5-s poll", lambda n: total(n, "cpu_ms") / polls if figures.get(n) else None,
             "{:.1f}"),
            ("PSS KiB at the end, no agent", lambda n: mem(n, "pss"), "{:.0f}"),
            ("USS KiB at the end, no agent", lambda n: mem(n, "uss"), "{:.0f}")]
    names = ["bare-idle", "bare-poll", "real-shown", "real-hidden"]
    print("  " + f"{'':<30}" + "".join(f"{n:>14}" for n in names) + "   shown/poll hidden/poll shown/bare")
    for title, get, form in rows:
        values = {n: get(n) for n in names if figures.get(n) and get(n) is not None}
        cells = "".join(f"{form.format(values[n]) if n in values else '-':>14}" for n in names)

        def r(a, b):
            return f"{values[a] / values[b]:.2f}x" if a in values and values.get(b) else "-"
        print(f"  {title:<30}{cells}   {r('real-shown', 'bare-poll'):>10} "
              f"{r('real-hidden', 'bare-poll'):>11} {r('real-shown', 'bare-idle'):>10}")
    for name in names:
        f = figures.get(name)
        if not f:
            continue
        parts = ", ".join(f"{role} {v['cpu_ms']:.0f} ms/{v['switches']} sw"
                          for role, v in sorted(f["by_role"].items()))
        mems = ", ".join(f"{role} {m['pss'] / 1024:.1f}/{m['uss'] / 1024:.1f}"
                         for role, m in sorted(f["memory_kib"].items()))
        print(f"  {name} (first window): {parts}; PSS/USS MiB: {mems}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--warmups", type=int, default=3)
    parser.add_argument("--sequential", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5, help="round trip repetitions")
    parser.add_argument("--real-call", default="agent,version",
                        help="the program's call(s) in the round trip, comma-separated, the first "
                             "one compared in the main rows: 'version' (app|version, the bridge "
                             "alone) and/or 'agent' (agent_request status, through the shell to "
                             "the agent); e.g. 'agent,version' measures both in one run")
    parser.add_argument("--flood", default="1000:5000,10000:50000,0:100000",
                        help="event floods RATE:COUNT, comma-separated (rate 0: unpaced)")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--idle-repeats", type=int, default=1,
                        help="idle windows, one after the other; medians are reported")
    parser.add_argument("--idle-settle", type=float, default=8,
                        help="seconds after the first call before the idle window opens")
    parser.add_argument("--only", default="startup,memory,roundtrip,events,idle,size")
    parser.add_argument("--json", help="also write the raw figures to this file")
    args = parser.parse_args()
    wanted = set(args.only.split(","))
    try:
        flood_plans = [tuple(int(v) for v in plan.split(":")) for plan in args.flood.split(",")
                       if plan] if "events" in wanted else []
    except ValueError:
        parser.error("--flood: RATE:COUNT,...")
    real_calls = args.real_call.split(",")
    unknown = [c for c in real_calls if c not in REAL_CALLS]
    if unknown or not real_calls:
        parser.error(f"--real-call: unknown call {', '.join(unknown)} "
                     f"(known: {', '.join(REAL_CALLS)})")

    become_subreaper()
    session = Session("bench", args.build, os.path.join(args.build, "e2e-artifacts"))
    report = {"load_average_before": load_average(), "real_calls": real_calls,
              "sequential": args.sequential}
    try:
        session.start_desktop()
        bare = Program(session, "bare", session.bin("bare-webkit"), "bare-webkit",
                       "(i) => window.webkit.messageHandlers.bare.postMessage("
                       "JSON.stringify({cmd: 'echo', args: {i: i}}))")
        real = Program(session, "real", session.bin("quorvan_desktop"), "quorvan_desktop",
                       REAL_CALLS[real_calls[0]], env=REAL_SIM)
        if not bare.built():
            print(f"{bare.binary} is not built", file=sys.stderr)
            return 1
        programs = [bare] + ([real] if real.built() else [])
        if not real.built():
            print(f"note: {real.binary} is not built; measuring the bare program only")

        if wanted & {"startup", "memory"}:
            report["start"] = startup_and_memory(programs, args.runs, args.warmups,
                                                 "memory" in wanted)
        if wanted & {"roundtrip", "events"}:
            extra = [(f"real:{c}", REAL_CALLS[c]) for c in real_calls[1:]]
            repeats = args.repeats if "roundtrip" in wanted else 0
            report["roundtrip"], report["events"] = driven(
                programs if repeats else [p for p in programs if p.key == "real"],
                args.sequential, repeats, extra, flood_plans)
        if "idle" in wanted:
            report["idle"] = [idle_minute(session, bare, real, args.idle_seconds, args.idle_settle)
                              for _ in range(max(1, args.idle_repeats))]
        if "size" in wanted:
            report["size"] = {p.key: stripped_size(p.binary) for p in programs}
    finally:
        session.close()
    report["load_average_after"] = load_average()

    def both(get):
        return [get(report_key) for report_key in ("bare", "real")]

    print(f"{'measure':<34} {'bare WebKit':<48} {'quorvan_desktop':<48} real/bare")
    if "start" in report:
        rows = [("start-up to first status (ms)", "startup_ms", "ms", 1)]
        if "memory" in wanted:
            rows += [("peak PSS with WebKit helpers (KiB)", "pss_total_kib", "KiB", 0),
                     ("peak PSS of the program (KiB)", "pss_alone_kib", "KiB", 0),
                     ("peak USS with WebKit helpers (KiB)", "uss_total_kib", "KiB", 0),
                     ("  peak PSS, web process (KiB)", "pss_web_kib", "KiB", 0),
                     ("  peak PSS, network process (KiB)", "pss_network_kib", "KiB", 0)]
        for title, key, unit, digits in rows:
            bare_v, real_v = both(lambda k: report["start"].get(k, {}).get(key, []))
            print(f"{title:<34} {describe(bare_v, unit, digits):<48} "
                  f"{describe(real_v, unit, digits):<48} {ratio(real_v, bare_v)}")
    if any(report.get("roundtrip", {}).values()):
        for n, call in enumerate(real_calls):
            real_key = "real" if n == 0 else f"real:{call}"
            print(f"page round trip, quorvan_desktop's call: {call}")
            for key, title in (("sequential_ms", f"{args.sequential} sequential calls (ms)"),
                               ("burst_1000_ms", "burst of 1,000 calls (ms)"),
                               ("burst_10000_ms", "burst of 10,000 calls (ms)")):
                bare_v = [r[key] for r in report["roundtrip"].get("bare", [])]
                real_v = [r[key] for r in report["roundtrip"].get(real_key, [])]
                print(f"  {title:<32} {describe(bare_v, 'ms'):<48} "
                      f"{describe(real_v, 'ms'):<48} {ratio(real_v, bare_v)}"
                      f"{pair_spread(real_v, bare_v)}")
    if report.get("events"):
        print("events from a flooding agent, as the page received them")
        for r in report["events"]:
            if "error" in r:
                print(f"  failed: {r['error']}")
                continue
            rate = f"{r['rate']:,}/s" if r["rate"] else "unpaced"
            print(f"  {rate:>10} x {r['count']:<8,} received {r['received']:,} "
                  f"({r['per_s']:,.0f}/s, {r['disorder']} out of order); delay median "
                  f"{fmt_ms(r['p50_ms'])}, p99 {fmt_ms(r['p99_ms'])}, max {fmt_ms(r['max_ms'])}")
    if report.get("idle"):
        print_idle(report["idle"])
    if "size" in report:
        bare_s, real_s = both(lambda k: report["size"].get(k))
        fmt = lambda v: f"{v / 1024:.0f} KiB" if v else "-"  # noqa: E731
        print(f"{'stripped executable':<34} {fmt(bare_s):<48} {fmt(real_s):<48} "
              f"{ratio([real_s] if real_s else [], [bare_s] if bare_s else [])}")
    print(f"load average before {report['load_average_before']}, "
          f"after {report['load_average_after']}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
