#!/usr/bin/env bash
# Installs what the program needs on Debian 12 (as root): with no argument what building and
# running it takes; with --tests also everything the test run needs (GoogleTest, the Windows
# cross build and wine, clang for fuzzing, Chromium, the QR and window tools).
set -euo pipefail
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
packages=(
  cmake g++ make pkg-config libasio-dev                  # Linux build
  libglib2.0-dev                                         # GIO: deletes into the desktop trash
  libdeflate-dev                                         # CRC-32 of the ZIP stream (PCLMUL)
  libturbojpeg0-dev libpng-dev libgif-dev libwebp-dev    # thumbnails: image decoders
)
if [ "${1:-}" = --tests ]; then
  packages+=(
    libgtest-dev                                         # unit tests
    g++-mingw-w64-x86-64-posix wine64                    # Windows build and its tests
    clang libclang-rt-14-dev                             # fuzzing
    python3 curl tmux zbar-tools imagemagick             # wire, console and QR tests
    libimage-exiftool-perl                               # photos with EXIF for the thumbnail tests
    iproute2                                             # the URL order test's namespace
    ffmpeg                                               # the video of the browser seek check
    chromium fonts-wqy-microhei xvfb x11-utils locales   # browser and window tests
  )
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${1:-}" = --tests ]; then
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
