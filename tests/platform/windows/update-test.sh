#!/usr/bin/env bash
# The self-update's Windows path under wine, against a loopback HTTPS release server with a test
# certificate authority.
# Usage: update-test.sh <nsi> <bin-dir> <agent.exe> <work-dir>
#   1. the updater's HTTP: an answer through the test authority, a 404 as an answer, and errors
#      for a server the system's store does not trust, for another authority and for an answer
#      over a manifest's bound
#   2. end to end: release A (the driver as the shell) installed silently; run as the installed
#      program, it checks, downloads release B's signed installer (under "windows-x86_64-nsis";
#      the "windows-x86_64" entry is a decoy), verifies it, starts it passively and exits 0; B is
#      then installed and has started the shell again with the driver's own arguments
set -uo pipefail
nsi=$1 bin=$2 agent=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
for tool in openssl minisign makensis python3 xvfb-run; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/prefix
. "$(dirname "$0")/../../../scripts/windows/wine-env.sh"
unset DISPLAY WAYLAND_DISPLAY
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
quiet() { "$@" >/dev/null 2>&1 </dev/null; }

server_pid=
passed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  # A wine prefix takes about 700 MB: kept only when something failed, to look into.
  if [ "$passed" = 1 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The test authority, another one, and the server's certificate for localhost. The address is
# in it too, but wine's SSL policy compares host names with DNS names only, so the tests use the
# name.
tls=$work/tls
mkdir -p "$tls"
for ca in ca other-ca; do
  quiet openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvan $ca" \
    -keyout "$tls/$ca.key" -out "$tls/$ca.pem" || { echo "openssl failed"; exit 1; }
done
quiet openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$tls/server.key" -out "$tls/server.csr"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$tls/ext.cnf"
quiet openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
  -extfile "$tls/ext.cnf" -out "$tls/server.pem" || { echo "openssl failed"; exit 1; }

# The signing key, and the two releases.
keys=$work/keys
mkdir -p "$keys"
quiet minisign -G -W -f -p "$keys/key.pub" -s "$keys/key.sec" || { echo "minisign -G failed"; exit 1; }
pubkey=$(base64 -w0 "$keys/key.pub")
site=$work/site
mkdir -p "$site/dl" "$site/desktop/windows" "$work/payload-a" "$work/payload-b"
cp "$bin/update_driver.exe" "$work/payload-a/quorvan_desktop.exe"
cp "$bin/record_args.exe" "$work/payload-b/quorvan_desktop.exe"
cp "$agent" "$work/payload-a/quorvan-agent.exe"
cp "$agent" "$work/payload-b/quorvan-agent.exe"
setup_a=$work/quorvan-desktop-1.0.0-setup.exe
makensis -V2 -DVERSION=1.0.0 -DPAYLOAD="$work/payload-a" -DOUTFILE="$setup_a" "$nsi" >/dev/null || { echo "makensis failed"; exit 1; }
# B is packed and signed the way a release is.
name_b=$(bash "$here/../../../scripts/windows/package.sh" "$work/payload-b" 1.0.1-rc.1 "$site/dl" "$keys/key.sec") ||
  { echo "packing release B failed"; exit 1; }
setup_b=$site/dl/$name_b

python3 "$here/release-server.py" "$site" "$tls/server.pem" "$tls/server.key" "$work/port" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port" 2>/dev/null) || { echo "the release server did not start"; exit 1; }
base=https://localhost:$port
signature=$(base64 -w0 "$setup_b.minisig")
cat > "$site/desktop/windows/latest.json" <<JSON
{
  "version": "v1.0.1-rc.1",
  "pub_date": "2026-12-14T00:00:00Z",
  "platforms": {
    "windows-x86_64-nsis": {"url": "$base/dl/$name_b", "signature": "$signature"},
    "windows-x86_64": {"url": "$base/dl/not-this-one.exe", "signature": "$signature"}
  }
}
JSON

# One wineserver for the whole test, kept a few seconds after its last program so that
# "wineserver -w" returns once every program started under it has ended, the ones they started
# on their own included.
"$wineserver" -p3 >/dev/null 2>&1 </dev/null
quiet "$wine" cmd /c exit
win_path() { echo "Z:${1//\//\\}"; }
ca_win=$(win_path "$tls/ca.pem")

echo "the updater's HTTP:"
# (The C runtime writes its lines with CR LF.)
driver=$bin/update_driver.exe
out=$("$wine" "$driver" fetch "$base/desktop/windows/latest.json" "$ca_win" 2>/dev/null </dev/null | tr -d '\r')
check "the manifest through the test authority: $out" test "$out" = "status 200 bytes $(stat -c %s "$site/desktop/windows/latest.json")"
out=$("$wine" "$driver" fetch "$base/nothing-here" "$ca_win" 2>/dev/null </dev/null | tr -d '\r')
check "a 404 is an answer: $out" bash -c '[[ "$1" == "status 404 bytes "* ]]' _ "$out"
out=$("$wine" "$driver" fetch "$base/desktop/windows/latest.json" - 2>/dev/null </dev/null | tr -d '\r')
check "the system's store does not trust the test server: $out" \
  bash -c '[[ "$1" == "error: the request to $2 failed: "* ]]' _ "$out" "$base/desktop/windows/latest.json"
out=$("$wine" "$driver" fetch "$base/desktop/windows/latest.json" "$(win_path "$tls/other-ca.pem")" 2>/dev/null </dev/null | tr -d '\r')
check "another authority is refused: $out" \
  bash -c '[[ "$1" == "error: the request to $2 failed: the server'"'"'s certificate is not issued by the given certificate authority" ]]' \
  _ "$out" "$base/desktop/windows/latest.json"

head -c $((1024 * 1024 + 1)) /dev/zero > "$site/over-a-mib.json"
out=$("$wine" "$driver" fetch "$base/over-a-mib.json" "$ca_win" 2>/dev/null </dev/null | tr -d '\r')
check "an answer over a manifest's 1 MiB is refused: $out" \
  test "$out" = "error: the request to $base/over-a-mib.json failed: the answer is larger than 1 MiB"

echo "a release whose installer does not match its signature:"
cp "$setup_b" "$site/dl/tampered.exe"
printf 'X' >> "$site/dl/tampered.exe"
cat > "$site/desktop/windows/tampered.json" <<JSON
{"version": "1.0.1", "platforms": {"windows-x86_64": {"url": "$base/dl/tampered.exe", "signature": "$signature"}}}
JSON
# The installer's folders below the user's temporary folder (wine's %TEMP%).
update_folders() { find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -name 'quorvan-update-*'; }
# Run from the build tree, with no install-kind beside it: only "windows-x86_64" is looked up.
"$wine" "$driver" update "$base/desktop/windows/tampered.json" "$pubkey" 1.0.0 "$ca_win" 2>/dev/null </dev/null \
  > "$work/tampered.out"
rc=$?
out=$(tr -d '\r' < "$work/tampered.out" | tail -n 1)
check "the update fails with exit code 1 and the signature's error: $out" \
  bash -c '[ "$1" -eq 1 ] && [[ "$2" == "error: "*signature* ]]' _ "$rc" "$out"
check "nothing was written out or started" test -z "$(update_folders)"

echo "a genuine installer of another release than the one offered:"
cat > "$site/desktop/windows/other-release.json" <<JSON
{"version": "1.0.2", "platforms": {"windows-x86_64": {"url": "$base/dl/$name_b", "signature": "$signature"}}}
JSON
"$wine" "$driver" update "$base/desktop/windows/other-release.json" "$pubkey" 1.0.0 "$ca_win" 2>/dev/null </dev/null \
  > "$work/other-release.out"
rc=$?
out=$(tr -d '\r' < "$work/other-release.out" | tail -n 1)
check "the update fails with exit code 1 naming the signed version: $out" \
  bash -c '[ "$1" -eq 1 ] && [ "$2" = "error: the installer is signed as version 1.0.1-rc.1, not the offered 1.0.2" ]' \
  _ "$rc" "$out"
check "nothing was written out or started" test -z "$(update_folders)"

echo "the update, end to end:"
user=$(whoami)
dir="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Quorvan Desktop"
record_unix=$WINEPREFIX/drive_c/users/$user/args.txt
export QUORVAN_RECORD_ARGS='C:\users\'"$user"'\args.txt'
quiet "$wine" "$setup_a" /S
timeout 120 "$wineserver" -w || echo "programs still running 120 s after the install"
check "release A is installed" cmp -s "$dir/quorvan_desktop.exe" "$bin/update_driver.exe"
: > "$site/requests.log"
# The running program's arguments end with switches of the setup program: handed back to the
# restarted program, they must never reach the setup program itself.
switches=(/S '/D=C:\elsewhere')
# The passive installer shows its progress window: a display of its own.
started=$(date +%s.%N)
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$0" -p3 >/dev/null 2>&1 </dev/null
  "$1" cmd /c exit >/dev/null 2>&1 </dev/null
  "$1" "$2" update "$3" "$4" 1.0.0 "$5" "${@:6}" 2>/dev/null </dev/null
  rc=$?
  echo "exit code $rc"
  timeout 120 "$0" -w || echo "programs still running 120 s after the update"
  ' "$wineserver" "$wine" "$dir/quorvan_desktop.exe" "$base/desktop/windows/latest.json" "$pubkey" "$ca_win" \
  "${switches[@]}" \
  | tr -d '\r' > "$work/update.out"
echo "update, install and restart took $(echo "$(date +%s.%N) - $started" | bc) s"
cat "$work/update.out"
check "the driver started the installer and exited 0" grep -qx "exit code 0" "$work/update.out"
check "the nsis entry was chosen" grep -q "from $base/dl/$name_b" "$work/update.out"
check "the manifest was asked for as JSON" grep -q '"path": "/desktop/windows/latest.json", "accept": "application/json", "user_agent": "quorvan-desktop/1.0.0 (updater; windows-x86_64)"' "$site/requests.log"
check "the installer was asked for as bytes" grep -q '"path": "/dl/'"$name_b"'", "accept": "application/octet-stream"' "$site/requests.log"
check "the installer was written to a folder of its own in %TEMP%" test "$(update_folders | wc -l)" -eq 1
check "release B's program replaced A's" bash -c '[ -f "$1" ] && ! cmp -s "$1" "$2"' _ "$dir/quorvan_desktop.exe" "$bin/update_driver.exe"
check "the uninstall entry names 1.0.1-rc.1 (a pre-release packs too)" grep -q '"DisplayVersion"="1.0.1-rc.1"' "$WINEPREFIX/user.reg"
expected=$(printf '%s\n' update "$base/desktop/windows/latest.json" "$pubkey" 1.0.0 "$ca_win" "${switches[@]}")
check "B started the shell again with the running process's arguments" test "$(cat "$record_unix" 2>/dev/null)" = "$expected"
check "B was installed where A was, not where /D= says" test ! -e "$WINEPREFIX/drive_c/elsewhere"

echo "$failures failed"
if [ "$failures" -eq 0 ]; then passed=1; fi
[ "$failures" -eq 0 ]
