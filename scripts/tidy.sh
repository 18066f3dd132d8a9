#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over the C++ files below src/ (or the files named),
# using the compile commands of a build tree (default: build; QUORVAN_TIDY_BUILD picks another).
# Files run side by side, and a file unchanged since it passed is not checked again
# (scripts/tidy.py says how it is recognised). Prints each finding and exits 1 when there is one;
# exits 0 when the files pass.
# Usage: scripts/tidy.sh [file...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVAN_TIDY_BUILD:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; run scripts/build.sh $build first"
  exit 1
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  # clang on Linux cannot read the Windows headers; the Windows build's warnings check those files.
  mapfile -t files < <(git ls-files -- 'src/*.cpp' ':!src/platform/windows/*' ':!src/framework/win32/*')
fi
exec /usr/bin/python3 scripts/tidy.py "$build" "${files[@]}"
