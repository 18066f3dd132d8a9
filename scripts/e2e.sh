#!/usr/bin/env bash
# Runs the end-to-end suite headless: every scenario starts its own Xvfb display, session bus and
# mock desktop services, so no DISPLAY or session bus is needed (any given is ignored). Uses the
# programs already built in the build tree (default: build; scripts/build.sh makes them).
# Prints one line per scenario and ends with "e2e: N passed, M failed"; exits non-zero on a failure.
#   QUORVAN_E2E_BUILD=dir   build tree (default: build)
#   QUORVAN_E2E_SECONDS=n   bound on the whole suite (default: 1500)
#   QUORVAN_E2E_FILTER=text run only scenarios whose name contains text
#   QUORVAN_E2E_RELEASE_SECONDS=n   bound on making the update scenarios' releases (default: 1200)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVAN_E2E_BUILD:-build}
seconds=${QUORVAN_E2E_SECONDS:-1500}
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# The update scenarios install releases made by scripts/release.sh. Making them (a build tree of
# their own, mostly from the compiler cache) happens here, outside the suite's time budget; when
# it fails the scenarios try once more themselves.
filter=${QUORVAN_E2E_FILTER:-}
if [ -z "$filter" ] || [[ update_ == *"$filter"* ]] || [[ $filter == *update* ]]; then
  timeout --kill-after=15 "${QUORVAN_E2E_RELEASE_SECONDS:-1200}" \
    /usr/bin/python3 tests/e2e/make_releases.py --build "$build" ||
    echo "making the update releases failed"
fi
# The runner keeps to its budget; the outer bound only catches a runner that hangs itself.
timeout --kill-after=15 $((seconds + 90)) \
  /usr/bin/python3 tests/e2e/run.py --build "$build" --budget "$seconds" \
  -k "${QUORVAN_E2E_FILTER:-}"
rc=$?
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "the end-to-end runner did not finish in time"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi
exit "$rc"
