#!/usr/bin/env bash
# Runs the Windows build's tests under wine64, headless, in a wine prefix of their own.
# Usage: scripts/windows/run-tests.sh [build-dir] [ctest args...]   (default build-windows)
# One persistent wineserver serves every test program, and a warm-up run starts wine's own
# services first: started by the first test instead, they would inherit and hold that test's
# output pipe, and CTest would wait for it to close.
set -uo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build-windows}
shift || true

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wine" ] || { echo "wine64 is missing: run scripts/install-deps.sh" >&2; exit 2; }

export WINEPREFIX=${QUORVAN_WINEPREFIX:-$PWD/$dir/wineprefix}
. scripts/windows/wine-env.sh
unset DISPLAY WAYLAND_DISPLAY

stop_wine() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
}
trap stop_wine EXIT

"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null

ctest --test-dir "$dir/win" --output-on-failure -j"$(nproc)" "$@"
