#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree (build-fuzz) and runs them all side by
# side for SECONDS each (default 60). Exits non-zero when a target fails to build or finds a crash.
# Usage: scripts/fuzz.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${QUORVAN_FUZZ_BUILD:-build-fuzz}

mkdir -p "$dir"
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if ! CC=clang CXX=clang++ cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVAN_FUZZ=ON -DQUORVAN_GUI=OFF -DQUORVAN_TESTS=OFF -DQUORVAN_BENCH=OFF >"$dir/configure.log" 2>&1; then
  cat "$dir/configure.log"
  echo "fuzz: configuring failed"
  exit 1
fi
if ! cmake --build "$dir" --target quorvan_fuzz_all -j"$(nproc)"; then
  echo "fuzz: building the targets failed"
  exit 1
fi

work="$dir/fuzz-run"
rm -rf "$work"
mkdir -p "$work"
pids=()
names=()
while read -r name seeds; do
  [ -n "$name" ] || continue
  corpus="$work/$name-corpus"
  mkdir -p "$corpus" "$work/$name-artifacts"
  if [ -d "$seeds" ]; then cp -r "$seeds/." "$corpus/"; fi
  "$dir/bin/$name" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done <"$dir/fuzz-targets.txt"

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: no crash in ${seconds}s ($(grep -E '^stat::number_of_executed_units' "$work/${names[$i]}.log" | awk '{print $2}') runs)"
  else
    echo "fuzz: ${names[$i]}: FAILED"
    tail -n 60 "$work/${names[$i]}.log"
    status=1
  fi
done
exit $status
