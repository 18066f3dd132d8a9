#!/usr/bin/python3
"""Runs the end-to-end scenarios (tests/e2e/test_*.py). Use Debian's /usr/bin/python3.

    /usr/bin/python3 tests/e2e/run.py [--build DIR] [--artifacts DIR] [-k TEXT]... [--shard K/N]
                                      [--list]

Prints one line per scenario (PASS, FAIL or SKIP) and ends with "e2e: N passed, M failed";
skipped scenarios count in neither. Exit code 1 when any scenario failed.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ folders in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from quorvan_e2e.runner import load_scenarios, run_all  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.abspath(os.path.join(HERE, "..", ".."))
    parser.add_argument("--build", default=os.path.join(root, "build"),
                        help="build tree holding bin/quorvan_desktop (default: build)")
    parser.add_argument("--artifacts", default=None,
                        help="where failures leave screenshots and logs "
                             "(default: <build>/e2e-artifacts)")
    parser.add_argument("-k", dest="filters", action="append", default=[],
                        help="run only scenarios whose name contains this text (repeat it to "
                             "run the scenarios of every text given)")
    parser.add_argument("--budget", type=int, default=300,
                        help="bound on the whole run in seconds (default 300)")
    parser.add_argument("--shard", default="1/1",
                        help="run only the K-th of N equal shares of the scenarios (K from 1), so "
                             "that N runners can share the suite; every scenario has its own "
                             "display, bus and ports")
    parser.add_argument("--list", action="store_true", help="list the scenarios and stop")
    args = parser.parse_args()
    try:
        shard, shards = (int(x) for x in args.shard.split("/"))
        if not 1 <= shard <= shards:
            raise ValueError
    except ValueError:
        parser.error(f"--shard wants K/N with 1 <= K <= N, not {args.shard!r}")
    filters = args.filters or [""]
    scenarios = [s for s in load_scenarios(HERE)
                 if any(f in s.scenario_name for f in filters)]
    # Every N-th scenario, so that each share gets some of every file's slow ones.
    scenarios = scenarios[shard - 1::shards]
    if args.list:
        for s in scenarios:
            print(s.scenario_name)
        return 0
    artifacts = args.artifacts or os.path.join(args.build, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    passed, failed, _ = run_all(scenarios, args.build, artifacts, budget=args.budget)
    print(f"e2e: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
