#!/usr/bin/env bash
# Long fuzzing: builds the fuzz flavour, then runs every target for <minutes> each (default 5)
# over a temporary copy of its seed corpus. A finding prints the failing input in hex: save it
# as a tiny file in tests/fuzz/regressions/<target>/ together with the fix.
#   usage: scripts/fuzz-soak.sh [minutes] [target...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-5}
shift || true
JOBS=${JOBS:-2} "$root/scripts/build.sh" fuzz
exec bash "$root/tests/fuzz/run.sh" $((minutes * 60)) "$@"
