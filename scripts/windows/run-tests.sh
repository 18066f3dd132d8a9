#!/usr/bin/env bash
# Runs the Windows build's tests under wine64, headless, in a wine prefix of their own.
# Usage: scripts/windows/run-tests.sh [build-dir] [ctest args...]   (default build-windows)
# One persistent wineserver serves every test program, and a warm-up starts wine's own services
# and its desktop process first, with their output on /dev/null: started by a test instead, they
# would inherit and hold that test's output pipe, and CTest would wait for it until the test's
# time limit.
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
  exec 7>&-
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  [ -z "$holder" ] || wait "$holder"
}
trap stop_wine EXIT

# The server runs in the prefix's folder: without it (a fresh prefix) it would not start, and
# the warm-up's short-lived server would take wine's services with it when it ends.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null

# Wine's desktop process (explorer.exe /desktop) starts with a program's first window and ends
# about a second after the last program on the desktop: tests side by side would start and stop
# it all the time, and a window asked for meanwhile takes seconds or is refused. A console
# program waiting for a line keeps the desktop up for the whole run (closing its input ends it),
# and a first window, made here, starts the desktop before any test. The pipe's writing end (7)
# stays with this script alone: a wine process that inherited it would keep the holder waiting.
hold=$(mktemp -u "${TMPDIR:-/tmp}/quorvan-wine-hold.XXXXXX")
mkfifo "$hold"
"$wine" cmd /c "set /p _=" <"$hold" >/dev/null 2>&1 &
holder=$!
exec 7>"$hold"
rm -f "$hold"
# GetDesktopWindow returns once the desktop process has made the desktop window.
"$wine" rundll32 user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 7>&-

# Now and then wine fails to start a test program at all: it ends in about 0.1 s without a line
# of output (seen once in a full run, on OneShot.WaiterSeesASenderDroppedOnAnotherThread). Such a
# test is run once more; a failure that repeats still fails the run.
ctest --test-dir "$dir/win" --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@" 7>&-
