#!/usr/bin/env bash
# Installs everything the builds, the program and the tests need on Debian 12 (as root).
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
packages=(
  cmake g++ make pkg-config libgtest-dev libasio-dev     # Linux build
  libglib2.0-dev                                         # Linux build: GIO's trash
  g++-mingw-w64-x86-64-posix wine64                      # Windows build and its tests
  clang libclang-rt-14-dev                               # fuzzing
  python3 curl tmux zbar-tools imagemagick               # wire, console and QR tests
  chromium fonts-wqy-microhei xvfb x11-utils locales     # browser and window tests
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
