#!/usr/bin/env bash
# Configures and builds one build tree: everything, or only the named targets.
# Usage: scripts/build.sh [build-dir] [--target NAME]... [extra cmake args...]
# QUORVAN_BUILD_JOBS sets the compilers run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
targets=()
cmake_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --target ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    cmake_args+=("$1")
    shift
  fi
done
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]+"${cmake_args[@]}"}" >/dev/null
else
  cmake -S . -B "$dir" "${cmake_args[@]+"${cmake_args[@]}"}" >/dev/null
fi
cmake --build "$dir" -j"${QUORVAN_BUILD_JOBS:-$(nproc)}" "${targets[@]+"${targets[@]}"}"
