#!/usr/bin/env bash
# Runs every fuzz target built in build/fuzz for <seconds> each over a copy of its seed corpus
# (in a temporary folder, so the repository never grows), then runs every saved regression
# input once. Builds nothing: scripts/build.sh fuzz first. Ends with "N passed, M failed".
#   usage: tests/fuzz/run.sh [seconds] [target...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
shift || true
bin="$root/build/fuzz"
work=$(mktemp -d /tmp/lanxfer-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$bin"/*_fuzz; do [ -x "$exe" ] && targets+=("$(basename "$exe")"); done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin (run scripts/build.sh fuzz)"
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
for name in "${targets[@]}"; do
  exe="$bin/$name"
  if [ ! -x "$exe" ]; then
    echo "$name: not built"; failed=$((failed + 1)); continue
  fi
  corpus="$work/$name/corpus"
  mkdir -p "$corpus" "$work/$name/artifacts"
  [ -d "$root/tests/fuzz/corpus/$name" ] && cp -r "$root/tests/fuzz/corpus/$name/." "$corpus/"
  log="$work/$name/fuzz.log"
  ok=1
  # The time limit bounds the run; the outer timeout only catches a hang of the runner itself.
  (cd "$work/$name" && timeout -k 5 $((seconds + 60)) "$exe" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" "$corpus" > "$log" 2>&1) || ok=0
  tried=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$tried" ] || tried=$(grep -o 'Done [0-9]* runs' "$log" | tail -n 1 | grep -o '[0-9]*')
  [ -n "$tried" ] || tried=0

  regressions="$root/tests/fuzz/regressions/$name"
  replayed=0
  if [ -d "$regressions" ]; then
    files=()
    for f in "$regressions"/*; do [ -f "$f" ] && files+=("$f"); done
    if [ ${#files[@]} -gt 0 ]; then
      replayed=${#files[@]}
      (cd "$work/$name" && timeout -k 5 120 "$exe" -runs=1 "${files[@]}" > "$work/$name/replay.log" 2>&1) || {
        ok=0; tail -n 30 "$work/$name/replay.log"; }
    fi
  fi
  if [ $ok = 1 ]; then
    passed=$((passed + 1))
    echo "$name: ok, $tried inputs tried in ${seconds} s, $replayed regression inputs replayed"
  else
    failed=$((failed + 1))
    echo "$name: FAILED after $tried inputs, $replayed regression inputs"
    grep -m 1 -A 30 'ERROR:\|==ERROR\|deadly signal\|runtime error' "$log" | head -n 40
    for artifact in "$work/$name/artifacts"/*; do
      [ -f "$artifact" ] || continue
      echo "  failing input ($(stat -c %s "$artifact") bytes, hex): $(head -c 256 "$artifact" | od -An -tx1 | tr -d ' \n')"
    done
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
