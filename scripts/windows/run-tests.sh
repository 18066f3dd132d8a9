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

holder=
stop_wine() {
  if [ -n "$holder" ]; then
    exec 7>&-
    wait "$holder"
  fi
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
}
trap stop_wine EXIT

"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null

# Wine's desktop process (explorer.exe /desktop) starts with a program's first window and ends
# about a second after the last program on the desktop: tests side by side would start and stop
# it all the time, and a window asked for meanwhile takes seconds or is refused. A console
# program waiting for a line keeps the desktop up for the whole run; closing its input ends it.
hold=$(mktemp -u "${TMPDIR:-/tmp}/quorvan-wine-hold.XXXXXX")
mkfifo "$hold"
"$wine" cmd /c "set /p _=" <"$hold" >/dev/null 2>&1 &
holder=$!
exec 7>"$hold"
rm -f "$hold"

ctest --test-dir "$dir/win" --output-on-failure -j"$(nproc)" "$@"
