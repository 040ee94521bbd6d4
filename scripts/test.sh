#!/usr/bin/env bash
# The whole test run: Linux, ASan+UBSan, Windows under wine, QR decoding, browser flows,
# URL order in a network namespace (needs root or user namespaces), fuzz targets and hostile
# clients (short forms). Ends with "N passed, M failed" over suites.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[ "${SKIP_INSTALL:-0}" = 1 ] || bash scripts/install-deps.sh --tests || exit 1

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-/tmp/lanxfer-wine-$(id -u)}
WINE=/usr/lib/wine/wine64
passed=0
failed=0
failed_names=()
log_dir="$root/build/test-logs"
mkdir -p "$log_dir"

# Runs one suite, keeps its output in build/test-logs/<name>.log, shows the tail on failure.
suite() {
  local name=$1; shift
  local start=$SECONDS
  if "$@" > "$log_dir/$name.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $name ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1)); failed_names+=("$name"); echo "FAIL $name ($((SECONDS - start)) s)"
    tail -n 40 "$log_dir/$name.log"
  fi
}

wine_run() { LC_ALL=C.UTF-8 "$WINE" "$@"; }
# The Windows tests run under code page 1252: names must never depend on the ANSI code page.
wine_unit() {
  wine_run build/windows/unit_tests.exe --gtest_brief=1
}

# The wire tests against one build of the program.
wire() { LANXFER_PROGRAM="$root/$1" python3 -m unittest discover -s tests/wire -p '*_test.py' -v; }

suite layers bash scripts/check_layers.sh
suite build-linux scripts/build.sh linux
suite unit-linux build/linux/unit_tests --gtest_brief=1
suite wire-linux wire build/linux/lanxfer
suite qr-decode bash tests/qr/check_qr.sh build/linux/qr_tool
suite browser-linux bash tests/browser/run.sh linux
suite console-keys bash tests/console/keys.sh
suite netns-linux env LANXFER_PROGRAM="$root/build/linux/lanxfer" python3 tests/netns/address_order.py

suite build-asan scripts/build.sh asan
suite unit-asan env ASAN_OPTIONS=detect_leaks=1 build/asan/unit_tests --gtest_brief=1
suite wire-asan wire build/asan/lanxfer

suite build-windows scripts/build.sh windows
suite unit-windows wine_unit
suite wire-windows wire build/windows/lanxfer.exe
suite window-windows bash tests/window/screenshot.sh
suite window-share-windows bash tests/window/share_drop.sh
suite netns-windows env LANXFER_PROGRAM="$root/build/windows/lanxfer.exe" python3 tests/netns/address_order.py
suite browser-windows bash tests/browser/run.sh windows

suite build-fuzz scripts/build.sh fuzz
suite fuzz-short bash tests/fuzz/run.sh 10
suite hardening-short bash tests/hardening/run.sh short

/usr/lib/wine/wineserver -k 2>/dev/null || true
[ ${#failed_names[@]} -eq 0 ] || echo "failed suites: ${failed_names[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
