#!/usr/bin/env bash
# Checks that every C++ file of the project is formatted as .clang-format says. Lists each file
# that differs and exits 1; exits 0 when none does. Changes nothing: scripts/format.sh fixes them.
# Usage: scripts/format-check.sh [file...]   (no files: every tracked C++ file)
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp-files.sh
differ=$(cpp_files "$@" | xargs -0 -r -n 1 -P "$(nproc)" sh -c \
  'clang-format --style=file "$1" | cmp -s - "$1" || echo "$1"' check | sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "format-check: $(wc -l <<<"$differ") file(s) differ from .clang-format; scripts/format.sh fixes them"
  exit 1
fi
echo "format-check: every file is formatted"
