#!/usr/bin/env bash
# Runs the end-to-end suite headless: every scenario starts its own Xvfb display, session bus and
# mock desktop services, so no DISPLAY or session bus is needed (any given is ignored). Uses the
# programs already built in the build tree (default: build; scripts/build.sh makes them).
# Prints one line per scenario and ends with "e2e: N passed, M failed"; exits non-zero on a failure.
#   QUORVAN_E2E_BUILD=dir   build tree (default: build)
#   QUORVAN_E2E_SECONDS=n   bound on the whole suite (default: 1500)
#   QUORVAN_E2E_FILTER=text run only scenarios whose name contains text
#   QUORVAN_E2E_SHARDS=n    runners sharing the suite side by side (default: 3; each scenario has
#                           its own display, bus and ports, so they do not meet)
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
# The runners keep to their budget; the outer bound only catches a runner that hangs itself.
shards=${QUORVAN_E2E_SHARDS:-3}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for k in $(seq 1 "$shards"); do
  timeout --kill-after=15 $((seconds + 90)) \
    /usr/bin/python3 tests/e2e/run.py --build "$build" --budget "$seconds" \
    -k "${QUORVAN_E2E_FILTER:-}" --shard "$k/$shards" >"$logs/$k" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
for k in $(seq 1 "$shards"); do
  wait "${pids[$((k - 1))]}"
  rc=$?
  grep -v -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$logs/$k"
  line=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$logs/$k" | tail -n 1)
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "the end-to-end runner $k/$shards did not finish in time"
    failed=$((failed + 1))
  elif [ -z "$line" ]; then
    echo "the end-to-end runner $k/$shards ended without its summary (exit code $rc)"
    failed=$((failed + 1))
  else
    passed=$((passed + $(sed -E 's/e2e: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  fi
done
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
