#!/usr/bin/env bash
# Builds and runs Quorvan Desktop. It builds only what it runs, the program and the stand-in agent
# beside it (scripts/test.sh builds the tests and benchmarks). On a machine without a display it
# runs the program under Xvfb with a private session bus, waits until the window shows the page,
# saves a screenshot to build/screenshot.png and stops the program. QUORVAN_BUILD_DIR picks
# another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUORVAN_BUILD_DIR:-build}

if [ "${1:-}" != "--inside-xvfb" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh "$build" --target quorvan_desktop --target quorvan_agent_sim
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$build/bin/quorvan_desktop" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" --inside-xvfb
fi

shot=$build/screenshot.png
"$build/bin/quorvan_desktop" &
pid=$!
stop() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT

# The window appears first; the page paints a moment later. Wait for a picture with some content.
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Quorvan Desktop$' >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { echo "quorvan_desktop ended before its window showed"; exit 1; }
  sleep 0.2
done
xdotool search --onlyvisible --name '^Quorvan Desktop$' >/dev/null 2>&1 || { echo "no window appeared"; exit 1; }
for _ in $(seq 50); do
  sleep 0.4
  import -window root "$shot"
  colours=$(convert "$shot" -format %k info:)
  [ "$colours" -gt 16 ] && break
done
# The page fills in as the agent answers: wait until two pictures in a row are the same.
last=""
for _ in $(seq 20); do
  sleep 0.5
  import -window root "$shot"
  now=$(convert "$shot" rgba:- | md5sum)
  [ "$now" = "$last" ] && break
  last=$now
done
echo "screenshot saved to $shot"
