#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with mingw-w64 (static executables).
# Usage: scripts/build-windows.sh [build-dir] [extra cmake args...]   (default build-windows)
# The libraries come from scripts/windows/deps.sh (built once per version, cached outside the
# tree); the page embedder runs on this machine, so it is built for it first. QUORVAN_BUILD_JOBS sets
# the compilers run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true

for tool in x86_64-w64-mingw32-g++-posix ninja cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 2; }
done

prefix=$(bash scripts/windows/deps.sh | tail -n 1)

host=$dir/host
if [ ! -f "$host/CMakeCache.txt" ]; then
  # The same build type as scripts/build.sh, so ccache serves it from the Linux build.
  cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_GUI=OFF -DQUORVAN_TESTS=OFF \
    -DQUORVAN_BENCH=OFF >/dev/null
fi
jobs=${QUORVAN_BUILD_JOBS:-$(nproc)}
cmake --build "$host" --target quorvan_embed_assets -j"$jobs" >/dev/null
embedder=$(cd "$host/host-tools" && pwd)/embed-assets

win=$dir/win
cmake -S . -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DQUORVAN_WINDOWS_PREFIX="$prefix" \
  -DQUORVAN_HOST_EMBED_ASSETS="$embedder" -DQUORVAN_GUI=OFF -DQUORVAN_BENCH=OFF "$@" >/dev/null
cmake --build "$win" -j"$jobs"
