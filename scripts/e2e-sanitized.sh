#!/usr/bin/env bash
# Runs a few end-to-end scenarios against the AddressSanitizer + UndefinedBehaviorSanitizer build
# of the program (default tree: build-asan-gui): a start, linking, the gallery viewer with a video,
# Chats, and Quit. Leak detection is on; only the allocations named in
# tests/e2e/lsan-suppressions.txt are forgiven. Every report of a sanitizer, from the program or
# the stand-in agent, lands in a file of its own and fails the run.
# Prints the runner's lines and ends with "e2e: N passed, M failed".
#   QUORVAN_E2E_BUILD=dir   the sanitized build tree (default: build-asan-gui)
#   QUORVAN_E2E_SECONDS=n   bound on the run (default: 400)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${QUORVAN_E2E_BUILD:-build-asan-gui}
seconds=${QUORVAN_E2E_SECONDS:-400}
reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
reports=$(cd "$reports" && pwd)
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The browser engine's JavaScript core uses signals of its own: the sanitizer leaves them alone.
# QUORVAN_E2E_LEAKS=0 turns leak detection off (memory errors and undefined behaviour still fail
# the run), for looking at something else while a leak is being mended.
export ASAN_OPTIONS="detect_leaks=${QUORVAN_E2E_LEAKS:-1}:log_path=$reports/asan:handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/e2e/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"

timeout --kill-after=15 $((seconds + 90)) \
  /usr/bin/python3 tests/e2e/run.py --build "$build" --budget "$seconds" \
  --artifacts "$build/e2e-artifacts-sanitized" \
  -k linking_shows_a_readable_code -k viewer_opens_a_photo_steps_to_a_video \
  -k open_a_chat_send_react_and_search -k quit_sends_the_quit_line_and_exits_0 | tee "$reports/run.log"
rc=${PIPESTATUS[0]}
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  echo "the sanitized end-to-end run did not finish in time"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi

found=0
for report in "$reports"/asan.* "$reports"/ubsan.*; do
  [ -e "$report" ] || continue
  found=$((found + 1))
  echo "== $report"
  head -n 80 "$report"
done
if [ "$found" -gt 0 ]; then
  echo "$found sanitizer report(s) above"
  passed=$(sed -nE 's/^e2e: ([0-9]+) passed.*/\1/p' "$reports/run.log" | tail -n 1)
  failed=$(sed -nE 's/.* ([0-9]+) failed$/\1/p' "$reports/run.log" | tail -n 1)
  echo "e2e: ${passed:-0} passed, $((${failed:-0} + found)) failed"
  exit 1
fi
exit "$rc"
