#!/usr/bin/env bash
# Runs the Windows backend's window, tray and dialog tests under wine on a display of their own
# (Xvfb), in a fresh wine prefix with its own wineserver, so that nothing of the headless tests'
# prefix is shared. Usage: desktop-test.sh <tests.exe> <prefix-dir> [gtest args...]
set -uo pipefail
exe=$1 prefix=$2
shift 2
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX=$prefix
. "$(dirname "$0")/../../../scripts/windows/wine-env.sh"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wineserver=$1 wine=$2 exe=$3
  shift 3
  "$wineserver" -p >/dev/null 2>&1 </dev/null
  # The first process starts wine'\''s services, which would hold the output pipe open.
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null
  "$wine" "$exe" "$@" </dev/null
  rc=$?
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  exit $rc' bash "$wineserver" "$wine" "$exe" "$@"
rc=$?
rm -rf "$prefix"
exit $rc
