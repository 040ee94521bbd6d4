#!/usr/bin/env bash
# Builds one flavour into build/<flavour>: linux, asan, tsan, release, windows, fuzz.
set -euo pipefail
flavour=${1:-linux}
shift || true
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/$flavour"
jobs=${JOBS:-$(nproc)}
args=(-S "$root" -B "$out" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
case "$flavour" in
  linux)   args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g") ;;
  release) args+=(-DCMAKE_BUILD_TYPE=Release -DLANXFER_TESTS=OFF) ;;
  asan)    args+=(-DCMAKE_BUILD_TYPE=Debug
                  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined") ;;
  tsan)    args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=thread") ;;
  fuzz)    args+=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DLANXFER_TESTS=OFF -DLANXFER_FUZZ=ON
                  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined") ;;
  windows)
    # mingw must not see glibc's headers: Asio comes through a folder of symlinks.
    inc="$root/build/asio-mingw"
    mkdir -p "$inc"
    ln -sfn /usr/include/asio.hpp "$inc/asio.hpp"
    ln -sfn /usr/include/asio "$inc/asio"
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
           -DCMAKE_CXX_FLAGS="-isystem $inc -O1") ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
mkdir -p "$root/build"
cmake "${args[@]}" "$@" > "$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
cmake --build "$out" -j "$jobs"
