#!/usr/bin/python3
"""Where the web process's memory goes: the program (shown, its agent linked) and the bare WebKit
program (polling as the page does) started side by side, and after --settle seconds the private
pages (USS) of each one's web process, summed by mapping from /proc/PID/smaps, real minus bare.
Anonymous memory is split by its permissions (rw: data, r-x/rwx: code the engine made).

    /usr/bin/python3 bench/e2e/smaps_diff.py [--build build] [--settle 10] [--rounds 3]
                                             [--env NAME=VALUE ...] [--bare-page-dir DIR]

--env goes to both programs, so an engine switch (for example
WEBKIT_SKIA_GPU_PAINTING_THREADS=0, or WEBKIT_DISABLE_COMPOSITING_MODE=1) shows which part of the
difference it accounts for. --bare-page-dir gives the bare program another page, to weigh a piece
of markup or style on its own (the program is then not started; the bare page of the tree is the
baseline). Rounds run one after the other; each row is the median over them.
"""
import argparse
import collections
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from quorvan_e2e.processes import become_subreaper, descendants_of  # noqa: E402
from quorvan_e2e.session import Session  # noqa: E402
from quorvan_e2e.waiting import wait_until  # noqa: E402

from measure import POLL_MS, REAL_SIM, Program  # noqa: E402


def private_by_mapping(pid):
    """{mapping: private KiB}; anonymous memory also as "anon <perms>"."""
    out = collections.Counter()
    name = perms = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                perms = parts[1]
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                continue
            if parts[0] in ("Private_Clean:", "Private_Dirty:"):
                out[name] += int(parts[1])
                if name == "[anon]":
                    out["anon " + perms] += int(parts[1])
    return out


def web_process(proc):
    for pid, comm in descendants_of(proc.pid):
        if comm == "WebKitWebProces":
            return pid
    return None


def one_round(session, programs, settle):
    running = []
    try:
        for program in programs:
            proc, _, first_call = program.start()
            running.append((program, proc, first_call))
        for program, proc, first_call in running:
            wait_until(first_call, 60, f"the first call of {program.key}", interval=0.01)
        time.sleep(settle)
        found = {}
        for program, proc, _ in running:
            pid = web_process(proc)
            if pid is None:
                raise AssertionError(f"{program.key} has no web process")
            found[program.key] = private_by_mapping(pid)
        return found
    finally:
        for program, proc, _ in reversed(running):
            program.stop(proc)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--bare-page-dir")
    parser.add_argument("--rows", type=int, default=12)
    args = parser.parse_args()
    extra = dict(kv.split("=", 1) for kv in args.env)

    become_subreaper()
    session = Session("smaps", args.build, os.path.join(args.build, "e2e-artifacts"))
    poll = ["--poll-ms", str(POLL_MS)]
    try:
        session.start_desktop()
        bare = Program(session, "bare", session.bin("bare-webkit"), "bare-webkit", "", args=poll,
                       env=extra)
        if args.bare_page_dir:
            real = Program(session, "bare-other", session.bin("bare-webkit"), "bare-webkit", "",
                           args=poll + ["--page-dir", args.bare_page_dir], env=extra)
        else:
            real = Program(session, "real", session.bin("quorvan_desktop"), "quorvan_desktop", "",
                           env={**REAL_SIM, **extra})
        rounds = [one_round(session, [real, bare], args.settle) for _ in range(args.rounds)]
    finally:
        session.close()

    def median(key, name):
        return statistics.median(r[key][name] for r in rounds)
    names = set().union(*(set(r[k]) for r in rounds for k in r))
    total = {k: statistics.median(sum(v for n, v in r[k].items() if not n.startswith("anon "))
                                  for r in rounds) for k in (real.key, bare.key)}
    print(f"web process USS, median of {len(rounds)}: {real.key} {total[real.key]:.0f} KiB, "
          f"bare {total['bare']:.0f} KiB, difference {total[real.key] - total['bare']:+.0f} KiB"
          + (f" (with {' '.join(args.env)})" if args.env else ""))
    rows = sorted(((median(real.key, n) - median("bare", n), n) for n in names), reverse=True)
    print(f"{'difference':>10} {real.key:>10} {'bare':>10}  mapping (KiB, private pages)")
    for diff, name in rows[:args.rows] + [r for r in rows[args.rows:] if r[0] < -100]:
        print(f"{diff:+10.0f} {median(real.key, name):10.0f} {median('bare', name):10.0f}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
