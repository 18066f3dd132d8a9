#!/usr/bin/env bash
# Runs every check and test of the project: the format check and clang-tidy, unit and process-level
# tests (CTest), the page's logic tests (node --test), the unit tests and a few end-to-end scenarios
# again under AddressSanitizer + UndefinedBehaviorSanitizer, the fuzz targets for a short while, and
# the end-to-end suite under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || { echo "installing the packages failed"; exit 1; }

passed=0
failed=0
logdir=${QUORVAN_TEST_LOGS:-build/test-logs}
mkdir -p "$logdir"

# Adds the counts of one CTest run to the totals.
count_ctest() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  local total fails
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
}

echo "== build"
if ! bash scripts/build.sh build; then
  echo "the build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

echo "== format"
# Every C++ file as clang-format leaves it; a difference lists the files.
if bash scripts/format-check.sh; then
  passed=$((passed + 1))
else
  echo "some files are not formatted: bash scripts/format.sh mends them"
  failed=$((failed + 1))
fi

echo "== clang-tidy"
# The checks of .clang-tidy over src/; a file unchanged since it last passed is not checked again.
if bash scripts/tidy.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== unit and process-level tests"
# A private X server and session bus, so window tests run headless and no helper outlives the run.
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -j"$(nproc)" -LE 'e2e|bench' 2>&1 | tee "$logdir/ctest.log"
count_ctest "$logdir/ctest.log"

if ls ui/*.test.js ui/tests/*.test.js >/dev/null 2>&1; then
  echo "== page logic (node --test)"
  node --test ui/ 2>&1 | tee "$logdir/node.log"
  np=$(grep -E '^# pass [0-9]+' "$logdir/node.log" | awk '{print $3}')
  nf=$(grep -E '^# fail [0-9]+' "$logdir/node.log" | awk '{print $3}')
  passed=$((passed + ${np:-0}))
  failed=$((failed + ${nf:-1}))
fi

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# This tree is configured as a release of one's own would be: a loopback update endpoint and a
# minisign key shorter than the project's, so no test leans on the project's release settings.
own_settings=(-DQUORVAN_UPDATE_ENDPOINT=https://127.0.0.1:47443/desktop/latest.json
  -DQUORVAN_UPDATE_PUBKEY="$(base64 -w0 tests/config/short-release-key.pub)")
if bash scripts/build.sh build-asan -DQUORVAN_SANITIZE=ON -DQUORVAN_GUI=OFF -DQUORVAN_BENCH=OFF "${own_settings[@]}"; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)" -L unit 2>&1 | tee "$logdir/ctest-asan.log"
  count_ctest "$logdir/ctest-asan.log"
else
  echo "the sanitizer build failed"
  failed=$((failed + 1))
fi

echo "== end to end under AddressSanitizer + UndefinedBehaviorSanitizer"
# The program and the stand-in agent alone, in a tree of their own; the unit tests' sanitized tree
# stays without the window.
if cmake -S . -B build-asan-gui -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAN_SANITIZE=ON \
    -DQUORVAN_GUI=ON -DQUORVAN_TESTS=OFF -DQUORVAN_BENCH=OFF >/dev/null &&
    cmake --build build-asan-gui --target quorvan_desktop quorvan_agent_sim -j"$(nproc)"; then
  bash scripts/e2e-sanitized.sh 2>&1 | tee "$logdir/e2e-asan.log"
  ap=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$logdir/e2e-asan.log" | tail -n 1)
  if [ -n "$ap" ]; then
    passed=$((passed + $(sed -E 's/e2e: ([0-9]+) passed.*/\1/' <<<"$ap")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed/\1/' <<<"$ap")))
  else
    failed=$((failed + 1))
  fi
else
  echo "the sanitized build of the program failed"
  failed=$((failed + 1))
fi

echo "== Windows build and tests under wine"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ] &&
   command -v makensis >/dev/null 2>&1; then
  if bash scripts/build-windows.sh build-windows >"$logdir/windows-build.log" 2>&1; then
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

if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz targets"
  if bash scripts/fuzz.sh "${QUORVAN_FUZZ_SECONDS:-60}" 2>&1 | tee "$logdir/fuzz.log"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
fi

if [ -x scripts/e2e.sh ]; then
  echo "== end to end"
  if bash scripts/e2e.sh 2>&1 | tee "$logdir/e2e.log"; then :; fi
  ep=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed' "$logdir/e2e.log" | tail -n 1)
  if [ -n "$ep" ]; then
    passed=$((passed + $(sed -E 's/e2e: ([0-9]+) passed.*/\1/' <<<"$ep")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$ep")))
  else
    failed=$((failed + 1))
  fi
fi

echo
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
