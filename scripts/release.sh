#!/usr/bin/env bash
# Makes a release of this tree: scripts/release.sh OUTDIR
#
# Builds the program in Release mode and writes into OUTDIR
#   quorvan-desktop-<version>-linux-x86_64.run          the per-user installer (one executable file)
#   quorvan-desktop-<version>-linux-x86_64.run.minisig  its minisign signature
#   latest.json                                          the update manifest that names it
# and with QUORVAN_RELEASE_WINDOWS=1 also
#   quorvan-desktop-<version>-windows-x86_64-setup.exe          the per-user NSIS setup program
#   quorvan-desktop-<version>-windows-x86_64-setup.exe.minisig  its minisign signature
# under "windows-x86_64-nsis" and "windows-x86_64" in the same latest.json.
#
# OUTDIR and every path given in the environment are read from the caller's folder.
#
# Environment:
#   QUORVAN_SIGNING_KEY       (required) an unencrypted minisign secret-key file
#   QUORVAN_RELEASE_BASE_URL  (required) the address the installer is served under
#   QUORVAN_VERSION           the version of this build (default: the one in CMakeLists.txt)
#   QUORVAN_UPDATE_ENDPOINT, QUORVAN_UPDATE_PUBKEY   the installed program's update endpoint and
#                             public key (default: the project's release server and key)
#   QUORVAN_RELEASE_BUILD     the build tree (default: build-release)
#   QUORVAN_RELEASE_BUILD_TYPE   (default: Release)
#   QUORVAN_RELEASE_WINDOWS   1: also the Windows installer (mingw-w64, makensis; see
#                             scripts/build-windows.sh), built in QUORVAN_RELEASE_WINDOWS_BUILD
#                             (default: build-release-windows)
set -euo pipefail
caller=$(pwd)
from_caller() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$caller/$1" ;; esac; }

out=$(from_caller "${1:?usage: scripts/release.sh OUTDIR}")
key=$(from_caller "${QUORVAN_SIGNING_KEY:?QUORVAN_SIGNING_KEY must name a minisign secret-key file}")
base_url=${QUORVAN_RELEASE_BASE_URL:?QUORVAN_RELEASE_BASE_URL must give the address the installer is served under}
base_url=${base_url%/}
build=build-release
[ -z "${QUORVAN_RELEASE_BUILD:-}" ] || build=$(from_caller "$QUORVAN_RELEASE_BUILD")
win_build=build-release-windows
[ -z "${QUORVAN_RELEASE_WINDOWS_BUILD:-}" ] || win_build=$(from_caller "$QUORVAN_RELEASE_WINDOWS_BUILD")
# From here on the tree's own files are read from its root.
cd "$(dirname "$0")/.."
[ -r "$key" ] || { echo "cannot read the signing key $key" >&2; exit 1; }
command -v minisign >/dev/null || { echo "minisign is not installed" >&2; exit 1; }

settings=(-DQUORVAN_VERSION="${QUORVAN_VERSION:-}" -DQUORVAN_TESTS=OFF -DQUORVAN_BENCH=OFF -DQUORVAN_GUI=ON
  -DCMAKE_BUILD_TYPE="${QUORVAN_RELEASE_BUILD_TYPE:-Release}")
for name in QUORVAN_UPDATE_ENDPOINT QUORVAN_UPDATE_PUBKEY; do
  if [ -n "${!name:-}" ]; then settings+=("-D$name=${!name}"); else settings+=("-U$name"); fi
done
generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build/CMakeCache.txt" ]; then generator=(-G Ninja); fi
cmake -S . -B "$build" "${generator[@]}" "${settings[@]}" >/dev/null
cmake --build "$build" --target quorvan_desktop quorvan_agent_sim quorvan_install_progress

# The version the build was made with, as the program itself reports it.
version=$(sed -n 's/.*kVersion = R"quorvan(\(.*\))quorvan";/\1/p' \
  "$build/src/config/generated/include/config/build-settings.hpp")
[ -n "$version" ] || { echo "cannot read the built version" >&2; exit 1; }
name=quorvan-desktop-$version-linux-x86_64.run

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/payload/files"
files=$stage/payload/files
install -m 0755 "$build/bin/quorvan_desktop" "$files/quorvan_desktop"
install -m 0755 "$build/bin/quorvan-agent" "$files/quorvan-agent"
strip --strip-unneeded "$files/quorvan_desktop" "$files/quorvan-agent"
install -m 0644 icons/icon.png "$files/icon.png"
# The kind of installer the program was installed with: it looks for "linux-x86_64-run" first.
printf 'run\n' > "$files/install-kind"
install -m 0755 "$build/bin/quorvan-install-progress" "$stage/payload/install-progress"
strip --strip-unneeded "$stage/payload/install-progress"
install -m 0755 packaging/linux/install.sh "$stage/payload/install.sh"
install -m 0644 packaging/linux/version-order.sh "$stage/payload/version-order.sh"
printf '%s\n' "$version" > "$stage/payload/version"

head_lines=$(wc -l < packaging/linux/installer-head.sh)
mkdir -p "$out"
sed -e "s/@VERSION@/$version/g" -e "s/@PAYLOAD_LINE@/$((head_lines + 1))/" packaging/linux/installer-head.sh \
  > "$stage/$name"
tar -C "$stage/payload" --owner=0 --group=0 --numeric-owner -czf - . >> "$stage/$name"
chmod 0755 "$stage/$name"
mv -f "$stage/$name" "$out/$name"

rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "quorvan-desktop $version linux-x86_64" < /dev/null > /dev/null

json_text() { local s=$1; s=${s//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }

windows_entries=""
if [ "${QUORVAN_RELEASE_WINDOWS:-0}" = 1 ]; then
  # The same version, endpoint and key as the Linux build.
  win_settings=(-DQUORVAN_VERSION="$version" -DQUORVAN_TESTS=OFF -DQUORVAN_WINDOWS_CORE=ON)
  for setting in QUORVAN_UPDATE_ENDPOINT QUORVAN_UPDATE_PUBKEY; do
    if [ -n "${!setting:-}" ]; then win_settings+=("-D$setting=${!setting}"); else win_settings+=("-U$setting"); fi
  done
  bash scripts/build-windows.sh "$win_build" "${win_settings[@]}" >/dev/null
  win_name=$(bash scripts/windows/package.sh "$win_build/win/bin" "$version" "$out" "$key")
  win_signature=$(base64 -w0 "$out/$win_name.minisig")
  win_entry="{\"url\": $(json_text "$base_url/$win_name"), \"signature\": $(json_text "$win_signature")}"
  windows_entries=",
    \"windows-x86_64-nsis\": $win_entry,
    \"windows-x86_64\": $win_entry"
  echo "release $version: $out/$win_name ($(stat -c %s "$out/$win_name") bytes)"
fi

signature=$(base64 -w0 "$out/$name.minisig")
entry="{\"url\": $(json_text "$base_url/$name"), \"signature\": $(json_text "$signature")}"
cat > "$out/latest.json.new" <<JSON
{
  "version": $(json_text "$version"),
  "notes": "",
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64-run": $entry,
    "linux-x86_64": $entry$windows_entries
  }
}
JSON
mv -f "$out/latest.json.new" "$out/latest.json"
echo "release $version: $out/$name ($(stat -c %s "$out/$name") bytes), $out/latest.json"
