#!/usr/bin/env bash
# The per-user Linux installer (install.sh) run on small stand-in payloads in a throwaway HOME.
# Usage: installer-test.sh CASE <folder of install.sh> <work folder>
#   versions          the version order the installer uses, as a table
#   concurrent        two installs started at once over an installed version, many rounds
#   full-disk         an update that does not fit on a 12 MB HOME (needs to mount a tmpfs)
#   unwritable        an update into an install folder that cannot be written
#   cleanup-failure   an update whose removal of an old version fails
#   downgrade         updates of equal, lower and higher versions, as a table
#   killed-reinstall  a reinstall of the installed version killed after each of its file steps
# Exits 0 when every check passed, 1 when one failed, 77 when the case cannot run here.
set -uo pipefail
case_name=$1 packaging=$(cd "$2" && pwd) work=$3

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
skip() {
  echo "skipped: $1"
  exit 77
}

home=$work/home
lib=$home/.local/lib/quorvan-desktop
record=$work/started

# A payload as the release puts it beside install.sh: the version and the program's files. The
# stand-in program appends "<version> [arg]..." to $record when started. Optional: megabytes of
# filler, so copying takes room and time.
payload() {
  local version=$1 filler=${2:-0} dir=$work/payload-$1-${2:-0}
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir/files"
    printf '%s\n' "$version" >"$dir/version"
    cat >"$dir/files/quorvan_desktop" <<PROGRAM
#!/bin/sh
{ printf '%s' "$version"; for arg in "\$@"; do printf ' [%s]' "\$arg"; done; echo; } >> "$record"
PROGRAM
    printf '#!/bin/sh\n' >"$dir/files/quorvan-agent"
    printf 'png' >"$dir/files/icon.png"
    printf 'run\n' >"$dir/files/install-kind"
    if [ "$filler" -gt 0 ]; then head -c $((filler * 1024 * 1024)) /dev/zero >"$dir/files/filler"; fi
  fi
  printf '%s' "$dir"
}

# Runs install.sh for `version` (with filler megabytes) in the throwaway HOME, no display, output
# in $work/out-<tag>; the rest of the arguments go to install.sh. Returns its exit status. Started
# through $wrapper when that is set.
wrapper=
install_as() {
  local tag=$1 version=$2 filler=$3
  shift 3
  $wrapper env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" sh "$packaging/install.sh" --source "$(payload "$version" "$filler")" "$@" \
    >"$work/out-$tag" 2>&1 </dev/null
}

fresh_home() {
  rm -rf "$home" "$record"
  mkdir -p "$home"
}

# The version `current` names (its folder name up to a "~"), or nothing.
current_version() {
  local target
  target=$(readlink "$lib/current" 2>/dev/null) || return 0
  printf '%s' "${target%%~*}"
}

# True when `current` names a folder holding every file of the payload of its version.
current_complete() {
  local version target
  version=$(current_version)
  [ -n "$version" ] || return 1
  target=$lib/$(readlink "$lib/current")
  [ -d "$target" ] || return 1
  diff <(cd "$(payload "$version" "${1:-0}")/files" && find . | sort) <(cd "$target" && find . | sort) >/dev/null &&
    grep -q "^{ printf '%s' \"$version\"" "$target/quorvan_desktop"
}

# Waits up to 10 s for the program to have been started; prints what was started.
started_line() {
  local tries=0
  while [ ! -s "$record" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  cat "$record" 2>/dev/null
}

no_leftovers() {
  [ -z "$(find "$lib" -maxdepth 1 -name '.staging-*' -o -maxdepth 1 -name '.*.new-*')" ]
}

case $case_name in
versions)
  . "$packaging/version-order.sh"
  while read -r a expected b; do
    [ -n "$a" ] || continue
    check "$a $expected $b" test "$(version_order "$a" "$b")" = "$expected"
  done <<'TABLE'
1.0.0 < 1.0.1
1.0.9 < 1.1.0
1.9.9 < 2.0.0
9.0.0 < 10.0.0
1.0.0 = 1.0.0
1.0.0-rc.1 < 1.0.0
1.0.0-alpha < 1.0.0-alpha.1
1.0.0-alpha.1 < 1.0.0-alpha.beta
1.0.0-alpha.beta < 1.0.0-beta
1.0.0-beta.2 < 1.0.0-beta.11
1.0.0-beta.11 < 1.0.0-rc.1
1.0.0-1e5 < 1.0.0-2e1
1.0.0-99999999999999999998 < 1.0.0-99999999999999999999
1.0.0-A < 1.0.0-a
1.0.0 < 1.0.0+1
1.0.0+2 > 1.0.0+1
1.0.0-rc.1+9 < 1.0.0
18446744073709551614.0.0 < 18446744073709551615.0.0
TABLE
  for bad in "" 1.0 1.0.0.0 01.0.0 1.00.0 v1.0.0 " 1.0.0" 1.0.0- 1.0.0+ 1.0.0-a..b 1.0.0-01 1.0.0-a_b \
    '1.0.0\055a' ../1.0.0 18446744073709551616.0.0; do
    check "\"$bad\" is not a version" eval '! version_order "$bad" 1.0.0 >/dev/null'
  done
  ;;

concurrent)
  rounds=12 intact=0
  for round in $(seq 1 $rounds); do
    fresh_home
    install_as base 1.0.0 0 || { cat "$work/out-base"; exit 1; }
    install_as one 1.1.0 8 &
    one=$!
    install_as two 1.2.0 8 &
    two=$!
    wait $one
    one_status=$?
    wait $two
    two_status=$?
    if [ $one_status -eq 0 ] && [ $two_status -eq 0 ] && current_complete 8 && no_leftovers; then
      intact=$((intact + 1))
    else
      echo "round $round: exit codes $one_status and $two_status, current -> $(readlink "$lib/current")," \
        "folders: $(ls -A "$lib" | tr '\n' ' ')"
    fi
  done
  echo "two concurrent installs: current intact in $intact of $rounds rounds"
  check "every round ends with both installs done and current complete" test $intact -eq $rounds
  ;;

full-disk)
  fresh_home
  mount -t tmpfs -o size=12m quorvan-test-home "$home" 2>/dev/null || skip "cannot mount a tmpfs here"
  trap 'umount "$home"' EXIT
  install_as old 1.0.0 0 || { cat "$work/out-old"; exit 1; }
  free_before=$(df -k --output=avail "$home" | tail -n 1)
  for attempt in 1 2; do
    rm -f "$record"
    install_as "update-$attempt" 2.0.0 16 --passive -- --hidden "two words"
    status=$?
    check "attempt $attempt: the installer reports the failure" \
      grep -q '^quorvan-desktop setup: failed' "$work/out-update-$attempt"
    check "attempt $attempt: its exit code says so" test $status -ne 0
    check "attempt $attempt: the installed version is started with the arguments" \
      test "$(started_line)" = "1.0.0 [--hidden] [two words]"
    check "attempt $attempt: current still names the installed version" current_complete
    check "attempt $attempt: nothing staged stays" no_leftovers
    check "attempt $attempt: the new version's folder is gone" test ! -e "$lib/2.0.0"
    free_after=$(df -k --output=avail "$home" | tail -n 1)
    check "attempt $attempt: the room is free again ($free_after KB, $free_before KB before)" \
      test "$free_after" -ge $((free_before - 64))
  done
  echo "after a failed update on a full 12 MB HOME: started \"$(cat "$record")\"; " \
    "$(grep '^quorvan-desktop setup: failed' "$work/out-update-1")"
  ;;

unwritable)
  fresh_home
  install_as old 1.0.0 0 || { cat "$work/out-old"; exit 1; }
  if [ "$(id -u)" = 0 ]; then
    # Permissions do not stop root: a read-only view of the folder does.
    mount --bind "$lib" "$lib" 2>/dev/null || skip "cannot bind-mount here"
    trap 'umount "$lib"' EXIT
    mount -o remount,bind,ro "$lib" || skip "cannot make a mount read-only here"
  else
    chmod a-w "$lib"
    trap 'chmod u+w "$lib"' EXIT
  fi
  install_as update 2.0.0 0 --passive -- --hidden
  status=$?
  check "the installer reports the failure" grep -q '^quorvan-desktop setup: failed' "$work/out-update"
  check "its exit code says so" test $status -ne 0
  check "the installed version is started with the arguments" test "$(started_line)" = "1.0.0 [--hidden]"
  check "current still names the installed version" current_complete
  ;;

cleanup-failure)
  fresh_home
  install_as first 1.0.0 0 && install_as second 1.1.0 0 || { cat "$work"/out-*; exit 1; }
  # The oldest version cannot be removed: a mount point inside it (root), or no write permission.
  mkdir "$lib/1.0.0/pinned"
  touch "$lib/1.0.0/pinned/file"
  if [ "$(id -u)" = 0 ]; then
    mount -t tmpfs quorvan-test-pin "$lib/1.0.0/pinned" 2>/dev/null || skip "cannot mount a tmpfs here"
    trap 'umount "$lib/1.0.0/pinned"' EXIT
  else
    chmod a-w "$lib/1.0.0/pinned"
    trap 'chmod u+w "$lib/1.0.0/pinned"' EXIT
  fi
  install_as update 1.2.0 0 --passive -- --hidden
  status=$?
  check "the new version is current" test "$(current_version)" = 1.2.0
  check "the new version is started with the arguments" test "$(started_line)" = "1.2.0 [--hidden]"
  check "the install itself succeeded" test $status -eq 0
  check "the clean-up problem is reported" grep -q 'cannot remove' "$work/out-update"
  check "the version before is kept" test -d "$lib/1.1.0"
  ;;

downgrade)
  # installed version, offered version, mode, whether it is installed
  while read -r installed offered mode outcome; do
    [ -n "$installed" ] || continue
    fresh_home
    install_as installed "$installed" 0 || { cat "$work/out-installed"; exit 1; }
    folders=$(ls "$lib")
    flags=(--passive --)
    [ "$mode" = passive ] || flags=(--)
    install_as offered "$offered" 0 "${flags[@]}" --hidden
    status=$?
    what="$mode install of $offered over $installed"
    expected=$installed
    [ "$outcome" = refused ] || expected=$offered
    check "$what leaves $expected current" test "$(current_version)" = "$expected"
    check "$what leaves current complete" current_complete
    if [ "$outcome" = installed ]; then
      check "$what succeeds" test $status -eq 0
    else
      check "$what is refused" grep -q "^quorvan-desktop setup: .*$offered is not newer than the installed $installed" \
        "$work/out-offered"
      check "$what ends with an error" test $status -ne 0
      check "$what installs nothing" test "$(ls "$lib")" = "$folders"
      echo "  $(grep 'not newer' "$work/out-offered")"
    fi
    if [ "$mode" = passive ]; then
      check "$what starts $expected with the arguments" test "$(started_line)" = "$expected [--hidden]"
    else
      check "$what starts nothing" test ! -e "$record"
    fi
  done <<'TABLE'
2.0.0 1.9.9 passive refused
2.0.0 2.0.0 passive refused
2.0.0 2.0.0-rc.1 passive refused
2.0.0 2.0.0+1 passive installed
2.0.0-rc.2 2.0.0-rc.10 passive installed
2.0.0-rc.2 2.0.0 passive installed
2.0.0 2.0.1 passive installed
2.0.0 1.9.9 interactive installed
2.0.0 2.0.0 interactive installed
TABLE
  ;;

killed-reinstall)
  # Every file command the installer runs goes through a shim that runs it and then, at the k-th
  # command, kills the installer's whole process group. k grows until an install completes.
  shims=$work/shims
  mkdir -p "$shims"
  for tool in mv ln cp rm mkdir chmod cat awk sed; do
    real=$(command -v "$tool")
    # Shell built-ins only besides the real tool: a shim must not run another shim.
    cat >"$shims/$tool" <<SHIM
#!/bin/sh
"$real" "\$@"
status=\$?
count=0
[ -f "$work/count" ] && read -r count < "$work/count"
count=\$((count + 1))
echo \$count > "$work/count"
[ "\$count" = "\$KILL_AT" ] && kill -KILL 0
exit \$status
SHIM
    chmod +x "$shims/$tool"
  done
  kill_at=1 completed=0 intact=0
  while [ $completed = 0 ] && [ $kill_at -lt 200 ]; do
    fresh_home
    install_as base 1.0.0 1 || { cat "$work/out-base"; exit 1; }
    install_as second 1.0.0 1 || { cat "$work/out-second"; exit 1; }
    rm -f "$work/count"
    # A session of its own, so the kill reaches the installer and its children and no further.
    PATH=$shims:$PATH KILL_AT=$kill_at wrapper="setsid --wait" install_as killed 1.0.0 1
    if [ "$(cat "$work/count")" -lt $kill_at ]; then completed=1; fi
    if current_complete 1; then
      intact=$((intact + 1))
    else
      echo "killed after file step $kill_at: current -> $(readlink "$lib/current"), folders: $(ls -A "$lib" | tr '\n' ' ')"
    fi
    # The next install recovers whatever the killed one left.
    install_as after 1.0.0 1
    check "after a kill at step $kill_at the next install succeeds and leaves nothing staged" \
      eval 'test $? -eq 0 && current_complete 1 && no_leftovers'
    kill_at=$((kill_at + 1))
  done
  echo "a reinstall killed after each of its $((kill_at - 2)) file steps, then run to its end:" \
    "current complete in $intact of $((kill_at - 1)) rounds"
  check "the installer ran to its end once" test $completed = 1
  check "current names a complete folder after every kill" test $intact -eq $((kill_at - 1))
  ;;

*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
[ $failures -eq 0 ]
