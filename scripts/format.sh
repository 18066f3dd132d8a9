#!/usr/bin/env bash
# Formats every C++ file of the project in place with clang-format and the style in .clang-format.
# Usage: scripts/format.sh [file...]   (no files: every tracked C++ file)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/cpp-files.sh
cpp_files "$@" | xargs -0 -r -n 20 -P "$(nproc)" clang-format -i --style=file
