#!/usr/bin/env bash
# ThreadSanitizer run: builds the tsan flavour, then runs the unit tests, the wire tests and
# the short hardening run (64 clients racing uploads, downloads and pages) against
# build/tsan/lanxfer. Every report lands in build/tsan-reports/; any report fails the run.
# About 10 minutes from scratch on 2 cores, so scripts/test.sh leaves it out.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
JOBS=${JOBS:-2} scripts/build.sh tsan || exit 1
reports="$root/build/tsan-reports"
rm -rf "$reports" && mkdir -p "$reports"
export TSAN_OPTIONS="log_path=$reports/report halt_on_error=0 second_deadlock_stack=1"
passed=0
failed=0
step() {
  local name=$1; shift
  if "$@" > "$reports/$name.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"; tail -n 20 "$reports/$name.log"
  fi
}
step unit build/tsan/unit_tests --gtest_brief=1
step wire env LANXFER_PROGRAM="$root/build/tsan/lanxfer" \
  python3 -m unittest discover -s tests/wire -p '*_test.py'
step hardening env LANXFER_PROGRAM="$root/build/tsan/lanxfer" bash tests/hardening/run.sh short
count=$(find "$reports" -name 'report*' | wc -l)
if [ "$count" -gt 0 ]; then
  failed=$((failed + 1))
  echo "ThreadSanitizer reports: $count (in $reports)"
  grep -h -A12 'WARNING: ThreadSanitizer' "$reports"/report* | head -n 60
else
  passed=$((passed + 1))
  echo "ThreadSanitizer reports: 0"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
