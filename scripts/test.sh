#!/usr/bin/env bash
# Runs every check and test of the project: the format check and clang-tidy, unit and process-level
# tests (CTest), the page's logic tests (node --test), the end-to-end suite under Xvfb, the unit
# tests and a few end-to-end scenarios again under AddressSanitizer + UndefinedBehaviorSanitizer,
# the Windows build's tests under wine, and the fuzz targets for a short while.
# The trees that only later phases use (sanitized, Windows, fuzz) are built in the background from
# the start, and clang-tidy runs there once the main tree is built, at a low priority, while the
# main tree is built and tested in the foreground. Every phase prints its time, and a table of them
# ends the run.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || { echo "installing the packages failed"; exit 1; }

passed=0
failed=0
logdir=${QUORVAN_TEST_LOGS:-build/test-logs}
mkdir -p "$logdir"
logdir=$(cd "$logdir" && pwd)

# Adds PASSED and FAILED to the totals; a run that printed no summary (both empty) counts as one
# failure.
add_counts() {
  if [ -z "$1" ]; then
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $1))
  failed=$((failed + $2))
}

# Adds the counts of one CTest run to the totals.
count_ctest() {
  local line total fails
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  total=$(sed -nE 's/.*out of ([0-9]+).*/\1/p' <<<"$line")
  fails=$(sed -nE 's/.* ([0-9]+) tests? failed.*/\1/p' <<<"$line")
  add_counts "${total:+$((total - fails))}" "$fails"
}

# Adds the counts of one end-to-end run ("e2e: N passed, M failed") to the totals.
count_e2e() {
  local line
  line=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1)
  add_counts "$(sed -nE 's/^e2e: ([0-9]+) passed.*/\1/p' <<<"$line")" "$(sed -nE 's/.* ([0-9]+) failed.*/\1/p' <<<"$line")"
}

# Phase timings: "phase NAME" starts one, "phase_done" prints and records it.
run_start=$SECONDS
timings=()
phase() {
  phase_name=$1
  phase_start=$SECONDS
  echo "== $1"
}
phase_done() {
  local took=$((SECONDS - phase_start))
  echo "-- $phase_name: $took s"
  timings+=("$(printf '%6d s  %s' "$took" "$phase_name")")
}

# Background builds, each in a process group of its own at a low priority on half the processors;
# the foreground keeps the machine first. A build's output goes to $logdir/NAME.log, its exit status
# and time to $logdir/NAME.status. "await NAME" waits for it and returns its status. Any build still
# running when this script ends (a failure of the main build) is stopped with its whole group.
bg_jobs=$(($(nproc) / 2))
if [ "$bg_jobs" -lt 1 ]; then bg_jobs=1; fi
declare -A bg_pids=()
background() {
  local name=$1
  shift
  rm -f "$logdir/$name.status"
  LOG="$logdir/$name.log" STATUS="$logdir/$name.status" QUORVAN_BUILD_JOBS=$bg_jobs setsid -w nice -n 10 \
    bash -c 'start=$SECONDS; "$@" >"$LOG" 2>&1; echo "$? $((SECONDS - start))" >"$STATUS"' background "$@" &
  bg_pids[$name]=$!
}
await() {
  local name=$1 since=$SECONDS rc=1 took=0
  wait "${bg_pids[$name]}"
  unset "bg_pids[$name]"
  if [ -f "$logdir/$name.status" ]; then read -r rc took <"$logdir/$name.status"; fi
  echo "-- $name: $took s in the background, $((SECONDS - since)) s of it waited for"
  timings+=("$(printf '%6d s  %s (background)' "$took" "$name")")
  return "$rc"
}
stop_background() {
  local pid
  for pid in "${bg_pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  wait
}
trap stop_background EXIT

# The sanitized trees: the unit tests' (those programs alone, without the window) and the
# program's with the stand-in agent, for a few end-to-end scenarios. The unit tests' tree is
# configured as a release of one's own would be: a loopback update endpoint and a minisign key
# shorter than the project's, so no test leans on the project's release settings. The second tree
# takes most of its objects from the compiler cache the first one filled. Each tree that built
# leaves a mark for the phases below.
build_sanitized() {
  rm -f "$logdir/asan.built" "$logdir/asan-gui.built"
  bash scripts/build.sh build-asan --target quorvan_unit_tests \
    -DQUORVAN_SANITIZE=ON -DQUORVAN_GUI=OFF -DQUORVAN_BENCH=OFF \
    -DQUORVAN_UPDATE_ENDPOINT=https://127.0.0.1:47443/desktop/latest.json \
    -DQUORVAN_UPDATE_PUBKEY="$(base64 -w0 tests/config/short-release-key.pub)" && touch "$logdir/asan.built"
  cmake -S . -B build-asan-gui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_SANITIZE=ON \
    -DQUORVAN_GUI=ON -DQUORVAN_TESTS=OFF -DQUORVAN_BENCH=OFF >/dev/null &&
    cmake --build build-asan-gui --target quorvan_desktop quorvan_agent_sim -j"$QUORVAN_BUILD_JOBS" &&
    touch "$logdir/asan-gui.built"
}
export -f build_sanitized
export logdir

windows=0
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ] &&
   command -v makensis >/dev/null 2>&1; then
  windows=1
  background windows-build bash scripts/build-windows.sh build-windows
fi
background sanitized-build build_sanitized
fuzz=0
if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null 2>&1; then
  fuzz=1
  QUORVAN_FUZZ_BUILD_ONLY=1 background fuzz-build bash scripts/fuzz.sh
fi

phase build
if ! bash scripts/build.sh build; then
  echo "the build failed"
  echo "0 passed, 1 failed"
  exit 1
fi
phase_done

phase format
# Every C++ file as clang-format leaves it; a difference lists the files.
if bash scripts/format-check.sh; then
  passed=$((passed + 1))
else
  echo "some files are not formatted: bash scripts/format.sh mends them"
  failed=$((failed + 1))
fi
phase_done

# The checks of .clang-tidy over src/, in the background beside the tests; a file unchanged since it
# last passed is not checked again. Its findings are shown at the end.
background tidy bash scripts/tidy.sh

phase "unit and process-level tests"
# A private X server and session bus, so window tests run headless and no helper outlives the run.
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -j"$(nproc)" -LE 'e2e|bench' 2>&1 | tee "$logdir/ctest.log"
count_ctest "$logdir/ctest.log"
phase_done

if ls ui/*.test.js ui/tests/*.test.js >/dev/null 2>&1; then
  phase "page logic (node --test)"
  node --test ui/ 2>&1 | tee "$logdir/node.log"
  np=$(grep -E '^# pass [0-9]+' "$logdir/node.log" | awk '{print $3}')
  nf=$(grep -E '^# fail [0-9]+' "$logdir/node.log" | awk '{print $3}')
  passed=$((passed + ${np:-0}))
  failed=$((failed + ${nf:-1}))
  phase_done
fi

if [ -x scripts/e2e.sh ]; then
  phase "end to end"
  if bash scripts/e2e.sh 2>&1 | tee "$logdir/e2e.log"; then :; fi
  count_e2e "$logdir/e2e.log"
  phase_done
fi

phase "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
await sanitized-build
if [ -f "$logdir/asan.built" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L unit 2>&1 | tee "$logdir/ctest-asan.log"
  count_ctest "$logdir/ctest-asan.log"
else
  tail -n 40 "$logdir/sanitized-build.log"
  echo "the sanitizer build failed"
  failed=$((failed + 1))
fi
phase_done

phase "end to end under AddressSanitizer + UndefinedBehaviorSanitizer"
if [ -f "$logdir/asan-gui.built" ]; then
  bash scripts/e2e-sanitized.sh 2>&1 | tee "$logdir/e2e-asan.log"
  count_e2e "$logdir/e2e-asan.log"
else
  tail -n 40 "$logdir/sanitized-build.log"
  echo "the sanitized build of the program failed"
  failed=$((failed + 1))
fi
phase_done

phase "Windows build and tests under wine"
if [ "$windows" = 1 ]; then
  if await windows-build; then
    bash scripts/windows/run-tests.sh build-windows 2>&1 | tee "$logdir/ctest-windows.log"
    count_ctest "$logdir/ctest-windows.log"
  else
    tail -n 40 "$logdir/windows-build.log"
    echo "the Windows build failed"
    failed=$((failed + 1))
  fi
else
  echo "skipped, counted neither way: the Windows toolchain (mingw-w64, wine64, nsis) is not installed"
fi
phase_done

if [ "$fuzz" = 1 ]; then
  phase "fuzz targets"
  # A failed build in the background is built again here, and its errors shown.
  await fuzz-build || true
  if bash scripts/fuzz.sh "${QUORVAN_FUZZ_SECONDS:-60}" 2>&1 | tee "$logdir/fuzz.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  phase_done
fi

phase clang-tidy
if await tidy; then
  tail -n 1 "$logdir/tidy.log"
  passed=$((passed + 1))
else
  cat "$logdir/tidy.log"
  failed=$((failed + 1))
fi
phase_done

echo
echo "time per phase:"
printf '%s\n' "${timings[@]}"
echo "$(printf '%6d s' $((SECONDS - run_start)))  in all"
echo
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
