#!/usr/bin/python3
"""Measures the program under a burst of chat messages from the stand-in agent, on the end-to-end
harness's private X display and session bus. Run with Debian's /usr/bin/python3:

    /usr/bin/python3 bench/e2e/burst.py [--build build] [--events 1000000] [--conversations 5]

The program starts under WebDriver with its window hidden in the tray (so chat messages raise
notifications), the stand-in agent linked and told to write N "chat.new" events as fast as the
shell reads them, 8 s after its start. Meanwhile, every 250 ms: one page call through the agent
("status") timed from the page, the shell's resident memory (VmRSS), and the count of events the
page has received. At the end: events per second reaching the page, the page call's worst and
median time during the burst, the shell's peak and final RSS, the notifications the mock server
was asked to show and how many distinct ids (at most one per conversation) they replace, and the
load average before and after.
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

from quorvan_e2e.processes import become_subreaper  # noqa: E402
from quorvan_e2e.session import Session  # noqa: E402
from quorvan_e2e.waiting import wait_until  # noqa: E402

COUNT_JS = """
if (!window.__burst) {
  window.__burst = {n: 0};
  window.__QUORVAN__.event.listen('agent-event', (e) => {
    if (e && e.event === 'chat.new') window.__burst.n++;
  });
}
return window.__burst.n;
"""
CALL_JS = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.__QUORVAN__.core.invoke('agent_request', {cmd: 'status', args: {}})
  .then(() => done(performance.now() - t0), (e) => done(-1));
"""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def loadavg():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--events", type=int, default=1_000_000)
    parser.add_argument("--conversations", type=int, default=5)
    parser.add_argument("--limit", type=float, default=600.0, help="seconds to wait for the burst")
    options = parser.parse_args()

    become_subreaper()
    session = Session("burst", options.build, None)
    try:
        load_before = loadavg()
        notifications = session.notifications()
        app = session.start_app(["--hidden"], webdriver=True, sim={
            "LINKED": 1, "BURST": options.events, "BURST_MS": 8000,
            "BURST_CONVERSATIONS": options.conversations})
        wait_until(lambda: app.js("return !!window.__QUORVAN__"), 30, "the page")
        app.js(COUNT_JS)
        calls, samples = [], []
        start = time.monotonic()
        first_at = None
        received = 0
        while time.monotonic() - start < options.limit:
            t = time.monotonic()
            app.web.set_script_timeout(60)
            took = app.web.execute_async_script(CALL_JS)
            received = app.js(COUNT_JS)
            samples.append((t - start, rss_kib(app.pid), received))
            if received > 0:
                if first_at is None:
                    first_at = t
                calls.append(took)
            if received >= options.events:
                break
            time.sleep(0.25)
        end = time.monotonic()
        time.sleep(3)  # the held notifications follow within a few seconds
        shown = notifications.received()
        replaced = {n["replaces_id"] for n in shown}
        result = {
            "events": options.events,
            "received": received,
            "seconds": round(end - first_at, 2) if first_at else None,
            "events_per_s": round(received / (end - first_at)) if first_at and end > first_at else None,
            "page_call_ms_max": round(max(calls), 1) if calls else None,
            "page_call_ms_median": round(statistics.median(calls), 1) if calls else None,
            "page_calls": len(calls),
            "page_calls_failed": sum(1 for c in calls if c < 0),
            "shell_rss_peak_mib": round(max(s[1] for s in samples) / 1024, 1),
            "shell_rss_end_mib": round(rss_kib(app.pid) / 1024, 1),
            "notifications_shown": len(shown),
            "notification_ids_replaced": len(replaced - {0}),
            "load_before": load_before,
            "load_after": loadavg(),
        }
        print(json.dumps(result, indent=2))
    finally:
        session.close()


if __name__ == "__main__":
    main()
