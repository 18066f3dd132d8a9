#!/usr/bin/env bash
# Packs the Windows programs into the NSIS setup program and signs it with minisign.
# Usage: scripts/windows/package.sh <bin-dir> <version> <out-dir> <minisign-secret-key>
#   <bin-dir> holds quorvan_desktop.exe and quorvan-agent.exe
# Writes <out-dir>/quorvan-desktop-<version>-windows-x86_64-setup.exe and its .minisig, and prints
# the installer's file name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 version=$2 out=$3 key=$4
for tool in makensis minisign x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done
for program in quorvan_desktop.exe quorvan-agent.exe; do
  [ -f "$bin/$program" ] || { echo "no $program in $bin" >&2; exit 1; }
done

name=quorvan-desktop-$version-windows-x86_64-setup.exe
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/payload" "$out"
for program in quorvan_desktop.exe quorvan-agent.exe; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/payload/$program" "$bin/$program"
done
makensis -V2 -DVERSION="$version" -DNUMERIC_VERSION="${version%%[-+]*}" -DPAYLOAD="$stage/payload" -DOUTFILE="$stage/$name" \
  "$here/../../packaging/windows/quorvan-desktop.nsi" >&2
mv -f "$stage/$name" "$out/$name"
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "quorvan-desktop $version windows-x86_64" < /dev/null > /dev/null
echo "$name"
