#!/usr/bin/env bash
# Builds the installer around a test payload and installs it into a fresh wine prefix, then
# uninstalls it. Usage: installer-test.sh silent|passive <nsi> <payload> <version> <work-dir>
#   silent   /S: files, shortcut, uninstall entry, no restart
#   passive  /P, with the restart arguments in the file beside the setup program: the same
#            install, and the shell started again with exactly those arguments (switches of the
#            setup program among them included)
# then, while the shell runs (silent mode only), the uninstaller refuses and leaves everything;
# and in both modes the silent uninstall removes all of it.
set -uo pipefail
mode=$1 nsi=$2 payload=$3 version=$4 work=$5
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
. "$(dirname "$0")/../../../scripts/windows/wine-env.sh"
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

setup=$work/quorvan-desktop-$version-setup.exe
makensis -V2 -DVERSION="$version" -DPAYLOAD="$payload" -DOUTFILE="$setup" "$nsi" || { echo "makensis failed"; exit 1; }
echo "installer size: $(stat -c %s "$setup") bytes"

# The passive mode shows its progress window: give it a display of its own.
xvfb=()
if [ "$mode" = passive ]; then xvfb=(xvfb-run -a -s "-screen 0 1024x768x24"); fi

# Runs one program and then waits until every program it started has ended too: the wineserver
# is kept only a few seconds after its last program, so "wineserver -w" returns once the
# uninstaller's copy of itself in %TEMP%, or the shell restarted by the installer, is done.
run_wine() {
  "${xvfb[@]}" bash -c '
    "$0" -p3 >/dev/null 2>&1 </dev/null
    "$1" cmd /c exit >/dev/null 2>&1 </dev/null
    start=$(date +%s.%N)
    "$1" "${@:2}" >/dev/null 2>&1 </dev/null
    rc=$?
    timeout 120 "$0" -w || echo "programs still running 120 s after it"
    echo "took $(echo "$(date +%s.%N) - $start" | bc) s (until every program had ended), exit code $rc"
    exit $rc' "$wineserver" "$wine" "$@"
}

quiet_wine() { "$wine" "$@" >/dev/null 2>&1 </dev/null; }

user=$(whoami)
local_app=$WINEPREFIX/drive_c/users/$user/AppData/Local
dir="$local_app/Programs/Quorvan Desktop"
shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvan Desktop.lnk"
record='C:\users\'"$user"'\args.txt'
record_unix=$WINEPREFIX/drive_c/users/$user/args.txt
export QUORVAN_RECORD_ARGS=$record

# Among the restart arguments, the switches that NSIS itself would take from its command line.
restart_args=(--hidden "two words" 'say "hi"' /S '/D=C:\elsewhere')
elsewhere=$WINEPREFIX/drive_c/elsewhere

echo "install ($mode):"
if [ "$mode" = passive ]; then
  # The command-line tail, as the updater writes it: UTF-16LE, quoted for the C runtime.
  printf '%s' '--hidden "two words" "say \"hi\"" /S /D=C:\elsewhere' | iconv -f UTF-8 -t UTF-16LE \
    > "$work/restart-arguments"
  run_wine "$setup" /P
else
  run_wine "$setup" /S
fi
check "the installer ends with 0" test "$?" -eq 0
check "the shell is installed" test -f "$dir/quorvan_desktop.exe"
check "the agent is installed beside it" test -f "$dir/quorvan-agent.exe"
check "the uninstaller is installed" test -f "$dir/uninstall.exe"
check "the installer kind is nsis" test "$(cat "$dir/install-kind" 2>/dev/null)" = nsis
check "the Start-menu shortcut exists" test -f "$shortcut"
check "the uninstall entry is registered" grep -q 'QuorvanDesktop' "$WINEPREFIX/user.reg"

if [ "$mode" = passive ]; then
  expected=$(printf '%s\n' "${restart_args[@]}")
  check "the shell was started again with the given arguments" test "$(cat "$record_unix" 2>/dev/null)" = "$expected"
  check "no restart argument reached the setup program (/D=)" test ! -e "$elsewhere"
else
  check "a silent install without /R starts nothing" test ! -e "$record_unix"
fi

if [ "$mode" = silent ]; then
  echo "uninstall while the shell runs:"
  release=$work/release
  export QUORVAN_RECORD_HOLD='Z:'"${release//\//\\}"
  "$wine" "$dir/quorvan_desktop.exe" running >/dev/null 2>&1 </dev/null &
  shell_pid=$!
  unset QUORVAN_RECORD_HOLD
  for _ in $(seq 1 600); do [ -s "$record_unix" ] && break; sleep 0.1; done
  check "the shell runs" test -s "$record_unix"
  # In place (_?=) the uninstaller does the work itself, so its exit code is the outcome: started
  # from its folder it hands the work to a copy of itself in %TEMP% and ends with 0 at once. _?=
  # must come unquoted, so the folder is passed as two arguments that wine joins with a blank.
  "$wine" "$dir/uninstall.exe" /S '_?=C:\users\'"$user"'\AppData\Local\Programs\Quorvan' 'Desktop' \
    >/dev/null 2>&1 </dev/null
  check "the uninstaller refuses with exit code 2" test "$?" -eq 2
  check "the programs stay" test -f "$dir/quorvan_desktop.exe" -a -f "$dir/quorvan-agent.exe"
  check "the uninstaller stays" test -f "$dir/uninstall.exe"
  check "the shortcut stays" test -f "$shortcut"
  # The wineserver writes user.reg only now and then: ask it.
  check "the uninstall entry stays" quiet_wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanDesktop'
  check "the shell still runs" kill -0 "$shell_pid"
  touch "$release"
  wait "$shell_pid"
  rm -f "$record_unix"
fi

echo "uninstall:"
# As the system's list of programs runs it: the uninstaller copies itself to %TEMP%, starts the
# copy and ends at once; the copy does the work (and deletes the uninstaller). Waiting only for
# the first process would look too early.
run_wine "C:\\users\\$user\\AppData\\Local\\Programs\\Quorvan Desktop\\uninstall.exe" /S
check "the uninstaller ends with 0" test "$?" -eq 0
check "the programs are removed" test ! -e "$dir/quorvan_desktop.exe" -a ! -e "$dir/quorvan-agent.exe"
check "the install folder is removed" test ! -e "$dir"
check "the shortcut is removed" test ! -e "$shortcut"
check "the uninstall entry is removed" bash -c "! grep -q 'QuorvanDesktop' '$WINEPREFIX/user.reg'"

echo "$failures failed"
# A wine prefix takes about 700 MB: kept only when something failed, to look into.
if [ "$failures" -eq 0 ]; then
  timeout 60 "$wineserver" -w
  rm -rf "$work"
fi
[ "$failures" -eq 0 ]
