#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over the C++ files below src/ (or the files named),
# using the compile commands of a build tree (default: build; QUORVAN_TIDY_BUILD picks another).
# Prints each finding and exits 1 when there is one; exits 0 when the files pass.
# Usage: scripts/tidy.sh [file...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVAN_TIDY_BUILD:-build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; run scripts/build.sh $build first"
  exit 1
fi
# The build uses GCC's precompiled headers, which clang cannot read: hand clang-tidy the same
# commands without them (every file includes what it needs itself), and C++23 by clang 14's name.
commands="$build/tidy"
mkdir -p "$commands"
/usr/bin/python3 - "$build/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for e in entries:
    c = e["command"]
    c = re.sub(r"\s-include\s+\S*cmake_pch\.hxx", "", c)
    c = re.sub(r"\s-(fpch-preprocess|Winvalid-pch)\b", "", c)
    # clang 14 knows C++23 by its draft name.
    c = c.replace("-std=c++23", "-std=c++2b")
    # Asio looks for clang's coroutines in <experimental/coroutine>, which libstdc++ lacks; clang
    # 14 runs the standard <coroutine> of libstdc++ 12 well enough to read the code.
    c += " -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
    e["command"] = c
json.dump(entries, open(sys.argv[2], "w"))
PY
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp')
fi
printf '%s\n' "${files[@]}" | xargs -r -n 4 -P "$(nproc)" clang-tidy -p "$commands" --quiet >"$commands/findings.txt" 2>/dev/null
status=$?
grep -E ': (warning|error): ' "$commands/findings.txt" | sort -u
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (full output: $commands/findings.txt)"
  exit 1
fi
echo "tidy: ${#files[@]} file(s) pass"
