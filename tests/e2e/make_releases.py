#!/usr/bin/python3
"""Makes the two releases the update scenarios install (see quorvan_e2e/releases.py), so that
scripts/e2e.sh can make them before the suite's time budget starts."""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from quorvan_e2e.releases import prepare  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    args = parser.parse_args()
    made = prepare(args.build, out=sys.stdout)
    print(f"update releases made in {made.root}: " +
          ", ".join(f"{v} in {s} s" for v, s in made.seconds.items()))


if __name__ == "__main__":
    main()
