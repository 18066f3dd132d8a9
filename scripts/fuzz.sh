#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree (build-fuzz) and runs them side by side:
# the main target (the agent line reader) for SECONDS (default 60), every other target for a shorter
# share, QUORVAN_FUZZ_EXTRA_SECONDS (default 15, never more than SECONDS). Each target starts from
# its committed seeds (fuzz/<target>/corpus) and earlier reproducers (fuzz/<target>/crashes), with
# the words in fuzz/<target>/dictionary when there is one.
# Exits non-zero when a target fails to build or finds a crash, and prints the reproducer's path.
# QUORVAN_FUZZ_BUILD_ONLY=1 builds the targets and stops; QUORVAN_BUILD_JOBS sets the compilers run
# at once (default: one per processor).
# Usage: scripts/fuzz.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
extra=${QUORVAN_FUZZ_EXTRA_SECONDS:-15}
if [ "$extra" -gt "$seconds" ]; then extra=$seconds; fi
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
if ! cmake --build "$dir" --target quorvan_fuzz_all -j"${QUORVAN_BUILD_JOBS:-$(nproc)}"; then
  echo "fuzz: building the targets failed"
  exit 1
fi
if [ "${QUORVAN_FUZZ_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

work="$dir/fuzz-run"
rm -rf "$work"
mkdir -p "$work/tmp"
# Targets that need files make them under here; a crashed run's files go with the next run.
export TMPDIR
TMPDIR="$(cd "$work/tmp" && pwd)"

# Starts one target in the background; its pid goes to $started.
start() {
  local name=$1 budget=$2 seeds=$3
  local corpus="$work/$name-corpus"
  mkdir -p "$corpus" "$work/$name-artifacts"
  if [ -d "$seeds" ]; then cp -r "$seeds/." "$corpus/"; fi
  local crashes
  crashes="$(dirname "$seeds")/crashes"
  if [ -d "$crashes" ]; then cp -r "$crashes/." "$corpus/"; fi
  local options=()
  if [ -f "$(dirname "$seeds")/dictionary" ]; then options+=(-dict="$(dirname "$seeds")/dictionary"); fi
  "$dir/bin/$name" "$corpus" "${options[@]}" -max_total_time="$budget" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" >"$work/$name.log" 2>&1 &
  started=$!
}

status=0
# Waits for one target and reports it.
finish() {
  local pid=$1 name=$2 budget=$3
  if wait "$pid"; then
    echo "fuzz: $name: no crash in ${budget}s ($(grep -E '^stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}') runs)"
    return
  fi
  echo "fuzz: $name: FAILED"
  tail -n 60 "$work/$name.log"
  local found=0
  for artifact in "$work/$name-artifacts"/*; do
    [ -e "$artifact" ] || continue
    found=1
    echo "fuzz: $name: reproducer $artifact (run again: $dir/bin/$name $artifact)"
  done
  if [ "$found" = 0 ]; then
    echo "fuzz: $name: no reproducer written; a committed seed or crash input may be the cause (see the log above)"
  fi
  status=1
}

main_pids=()
main_names=()
extra_names=()
extra_seeds=()
while read -r name budget seeds; do
  [ -n "$name" ] || continue
  if [ "$budget" = main ]; then
    start "$name" "$seconds" "$seeds"
    main_pids+=("$started")
    main_names+=("$name")
  else
    extra_names+=("$name")
    extra_seeds+=("$seeds")
  fi
done <"$dir/fuzz-targets.txt"

# The other targets share the remaining processors, a batch at a time.
slots=$(($(nproc) - ${#main_pids[@]}))
if [ "$slots" -lt 1 ]; then slots=1; fi
for ((i = 0; i < ${#extra_names[@]}; i += slots)); do
  batch_pids=()
  batch_names=()
  for ((j = i; j < i + slots && j < ${#extra_names[@]}; j++)); do
    start "${extra_names[$j]}" "$extra" "${extra_seeds[$j]}"
    batch_pids+=("$started")
    batch_names+=("${extra_names[$j]}")
  done
  for k in "${!batch_pids[@]}"; do finish "${batch_pids[$k]}" "${batch_names[$k]}" "$extra"; done
done
for k in "${!main_pids[@]}"; do finish "${main_pids[$k]}" "${main_names[$k]}" "$seconds"; done
exit $status
