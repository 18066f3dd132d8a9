#!/usr/bin/python3
"""The Gallery at a family's size, and a long chat: the real program with the stand-in agent's
scale switches, under a private Xvfb display and session bus (the end-to-end harness's). Run with
Debian's /usr/bin/python3 from a Release or RelWithDebInfo build:

    /usr/bin/python3 bench/gallery-scale/measure.py [--build build] [--sizes 1000,10000,50000]
        [--runs 1] [--speed 10000] [--chat 20000] [--against OTHER_BUILD] [--env NAME=VALUE]
        [--shots DIR] [--json FILE]

For each library size (runs alternate between the sizes, so all meet the same machine load):
- first grid: from the Gallery tab click to the first frame with a cell on screen, and to the
  frame where six thumbnails are decoded;
- a scroll from the top to the bottom of the grid at a steady speed (--speed px/s), with every
  frame's requestAnimationFrame delta, and long tasks where the engine reports them;
- the web process's PSS (/proc/PID/smaps_rollup) 2 s after the first grid, 3 s after the scroll
  and 3 s after a resize; the page's element count after the scroll;
- a resize of the window with the largest month (above 2,000 items from 5,000 on) on screen: the
  longest frame from the moment the grid is laid out anew (200 ms after the resize).
Chats (--chat N, 0 to skip): the fresh account's "Family" chat against the "Cousins" chat of N
messages, alternating: opening the thread, a search, a reaction, a sent message, and a message
from the family, each from the action to the frame that shows its result.
--against OTHER_BUILD: the same gallery measurements on another build's program (for example the
tree before a change), alternating with this build's size by size, so both meet the same load.
--env NAME=VALUE: an environment variable for the gallery runs' program (a reference run).
--shots DIR: pictures of the grid deep in the largest library, light and dark, at the default
size and 640 pixels wide.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from quorvan_e2e.processes import become_subreaper, descendants_of  # noqa: E402
from quorvan_e2e.session import Session  # noqa: E402
from quorvan_e2e.waiting import wait_until  # noqa: E402

PROBES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "probes.js")
WEB_PROCESS = "WebKitWebProces"
WINDOW = (1100, 800)
RESIZED = (1400, 800)


def load_average():
    with open("/proc/loadavg") as f:
        return [float(v) for v in f.read().split()[:3]]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Run:
    """One program started with the stand-in's switches, driven through WebDriver."""

    def __init__(self, build, name, sim, env=None):
        self.session = Session(name, build, os.path.join(build, "e2e-artifacts"))
        with open(PROBES) as f:
            self.probes = f.read()
        self.app = self.session.start_app(webdriver=True, sim=dict({"LINKED": 1, "FRESH": 1, "CHAT_MS": 0}, **sim),
                                          env=env)
        self.web = self.app.web
        self.web.set_script_timeout(900)
        wait_until(lambda: self.web.execute_script("return document.readyState") == "complete", 30,
                   "the page to load")
        self.web.set_window_size(*WINDOW)

    def start(self, function, *args):
        """Starts a probe in the page; `finished` answers its result once it has one. A probe may
        run for minutes: the page keeps it, and each WebDriver call stays short."""
        script = (self.probes + "\nwindow.__probe = null;\n"
                  f"{function}(...{json.dumps(list(args))}).then((r) => window.__probe = {{result: r}},"
                  " (e) => window.__probe = {error: String(e)});")
        self.web.execute_script(script)

    def finished(self, limit=900):
        out = wait_until(lambda: self.web.execute_script("return window.__probe"), limit, "the probe",
                         interval=0.5)
        if "error" in out:
            raise AssertionError(out["error"])
        return out["result"]

    def call(self, function, *args):
        self.start(function, *args)
        return self.finished()

    def web_pss(self):
        pids = [pid for pid, comm in descendants_of(self.app.pid) if comm == WEB_PROCESS]
        return sum(pss_kib(pid) for pid in pids)

    def close(self):
        self.session.close()


def percentile(values, p):
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def gallery_run(build, size, speed, env=None):
    run = Run(build, f"gallery-{size}", {"GALLERY_ITEMS": size}, env=env)
    try:
        out = {"size": size, "build": build}
        out.update(run.call("probeFirstGrid", 30000))
        time.sleep(2)
        out["pss_first_kib"] = run.web_pss()
        scroll = run.call("probeScroll", speed)
        frames = scroll.pop("frames")
        out["scroll"] = dict(scroll, n_frames=len(frames), p50_ms=percentile(frames, 50),
                             p95_ms=percentile(frames, 95), max_ms=max(frames) if frames else None,
                             over_50=sum(1 for f in frames if f > 50),
                             over_100=sum(1 for f in frames if f > 100))
        time.sleep(3)
        out["pss_scrolled_kib"] = run.web_pss()
        out["deep"] = run.call("probeDeep", "largest")
        # The probe records frames while the window is resized beside it.
        run.start("probeResize", 1500)
        run.web.set_window_size(*RESIZED)
        out["resize"] = run.finished()
        out["resize"].pop("frames", None)
        time.sleep(3)
        out["pss_resized_kib"] = run.web_pss()
        return out
    finally:
        run.close()


def chat_run(build, messages):
    sim = {"CHAT_MS": 4000}
    if messages:
        sim["CHAT_MESSAGES"] = messages
    run = Run(build, f"chat-{messages}", sim)
    try:
        target = {"title": "Cousins", "least": 100} if messages else {"title": "Family", "least": 5}
        return dict(run.call("probeChat", target, "dinner"), messages=messages)
    finally:
        run.close()


def shots(build, size, folder):
    os.makedirs(folder, exist_ok=True)
    taken = []
    for scheme, theme in (("light", "Adwaita"), ("dark", "Adwaita:dark")):
        run = Run(build, f"shot-{scheme}", {"GALLERY_ITEMS": size}, env={"GTK_THEME": theme})
        try:
            run.call("probeFirstGrid", 30000)
            for width, label in ((WINDOW[0], "wide"), (640, "640")):
                run.web.set_window_size(width, WINDOW[1])
                time.sleep(0.5)
                deep = run.call("probeDeep", "deep")
                path = os.path.join(folder, f"gallery-{size}-{scheme}-{label}.png")
                run.web.save_screenshot(path)
                taken.append((path, deep["month"]))
        finally:
            run.close()
    return taken


def describe(values, unit="ms"):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    if len(values) == 1:
        return f"{values[0]:.0f} {unit}"
    return f"median {statistics.median(values):.0f} {unit} ({min(values):.0f}–{max(values):.0f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default="1000,10000,50000")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--speed", type=int, default=10000, help="scroll speed in pixels a second")
    parser.add_argument("--against", help="another build whose program is measured alongside")
    parser.add_argument("--chat", type=int, default=20000, help="messages of the long chat (0: skip)")
    parser.add_argument("--shots", help="folder for pictures of the grid deep in the largest library")
    parser.add_argument("--json", help="also write the raw figures to this file")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the gallery runs' program (repeatable), e.g."
                             " WEBKIT_DISABLE_COMPOSITING_MODE=1 to see what the engine's compositor costs")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]

    become_subreaper()
    report = {"load_average_before": load_average(), "speed": args.speed, "gallery": [], "chat": []}
    for _ in range(args.runs):
        for size in sizes:
            for build in [args.build] + ([args.against] if args.against else []):
                result = gallery_run(build, size, args.speed, dict(kv.split("=", 1) for kv in args.env) or None)
                result["load_average"] = load_average()
                report["gallery"].append(result)
                print(json.dumps(result), flush=True)
        if args.chat:
            for messages in (0, args.chat):
                result = chat_run(args.build, messages)
                report["chat"].append(result)
                print(json.dumps(result), flush=True)
    if args.shots:
        report["shots"] = shots(args.build, max(sizes), args.shots)
    report["load_average_after"] = load_average()

    print(f"\n{'build':<16} {'items':>7} {'first grid':>16} {'6 thumbs':>16} {'scroll p95':>12} {'max':>8} {'>100ms':>7}"
          f" {'PSS grid':>9} {'scrolled':>9} {'ratio':>6} {'resized':>9} {'elements':>9} {'resize':>8}")
    for build, size in [(b, n) for n in sizes for b in [args.build] + ([args.against] if args.against else [])]:
        rows = [r for r in report["gallery"] if r["size"] == size and r["build"] == build]
        if not rows:
            continue
        med = lambda get: statistics.median([get(r) for r in rows])  # noqa: E731
        print(f"{os.path.basename(os.path.normpath(build))[-16:]:<16} {size:>7} {describe([r['grid_ms'] for r in rows]):>16} {describe([r['thumbs_ms'] for r in rows]):>16}"
              f" {med(lambda r: r['scroll']['p95_ms']):>9.1f} ms {med(lambda r: r['scroll']['max_ms']):>5.0f} ms"
              f" {med(lambda r: r['scroll']['over_100']):>7.0f}"
              f" {med(lambda r: r['pss_first_kib']) / 1024:>6.0f} MiB {med(lambda r: r['pss_scrolled_kib']) / 1024:>5.0f} MiB"
              f" {med(lambda r: r['pss_scrolled_kib'] / r['pss_first_kib']):>6.2f}"
              f" {med(lambda r: r['pss_resized_kib']) / 1024:>5.0f} MiB {med(lambda r: r['scroll']['elements']):>9.0f}"
              f" {med(lambda r: r['resize']['longest_frame_ms']):>5.0f} ms")
    for messages in sorted({r["messages"] for r in report["chat"]}):
        rows = [r for r in report["chat"] if r["messages"] == messages]
        print(f"chat of {messages or 'a few'} messages: " + ", ".join(
            f"{key} {describe([r.get(key) for r in rows])}"
            for key in ("open_ms", "search_ms", "react_ms", "send_ms", "incoming_ms")))
    print(f"load average before {report['load_average_before']}, after {report['load_average_after']}")
    for path, month in report.get("shots", []):
        print(f"picture: {path} ({month})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
