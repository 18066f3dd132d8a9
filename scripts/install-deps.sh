#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quorvan Desktop needs.
# Non-interactive and idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config ninja-build ccache clang-format clang-tidy
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libqrencode-dev
  libutf8proc-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libexpected-dev
  libgtest-dev libgmock-dev
  # the stand-in agent draws its photos as JPEG
  libjpeg-dev
  # build tools for the page assets and icons
  brotli
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # running headless, end-to-end tests and visual checks
  xvfb xauth dbus dbus-x11 at-spi2-core webkit2gtk-driver python3-selenium python3-dbusmock
  python3-gi gir1.2-glib-2.0 imagemagick zbar-tools librsvg2-bin x11-utils xdotool
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base gstreamer1.0-libav ffmpeg
  fonts-dejavu-core fonts-noto-color-emoji
  # updater tests
  minisign openssl
  # node test runner for the page logic
  nodejs
)

# The Windows build and its tests under wine. Installed apart: a machine that cannot have them
# still builds and tests everything else, and scripts/test.sh then skips the Windows step.
windows_packages=(
  g++-mingw-w64-x86-64-posix wine64 nsis
  # cross-building the libraries from Debian's source packages
  dpkg-dev autoconf automake libtool bc
)

missing_windows=()
for p in "${windows_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing_windows+=("$p")
  fi
done
if [ ${#missing_windows[@]} -gt 0 ]; then
  echo "installing the Windows toolchain: ${missing_windows[*]}"
  WSUDO=""
  if [ "$(id -u)" -ne 0 ]; then WSUDO="sudo"; fi
  if ! { DEBIAN_FRONTEND=noninteractive $WSUDO apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $WSUDO apt-get install -y -qq --no-install-recommends "${missing_windows[@]}"; }; then
    echo "the Windows toolchain could not be installed; the Windows build is skipped"
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# nodejs may come from outside Debian on some machines: accept any working node.
if command -v node >/dev/null 2>&1; then
  tmp=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
