#!/usr/bin/env bash
# Hostile clients against the real program: silent and over-cap connections, descriptors
# running out, bad request heads, resets, a full disk, SIGKILL, password guessing and a load
# run. Prints figures and ends with "N passed, M failed".
#   usage: tests/hardening/run.sh [short|long]   (short: about 2 minutes; long: about 4)
#   LANXFER_PROGRAM names the program (default build/linux/lanxfer).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=${1:-short}
# The driver bounds every check itself; this only stops a runaway driver.
case "$mode" in
  short) limit=300 ;;
  long) limit=900 ;;
  *) echo "usage: $0 [short|long]"; exit 2 ;;
esac
timeout -k 10 "$limit" python3 -u "$root/tests/hardening/hostile.py" "$mode"
status=$?
[ $status -eq 124 ] && echo "hardening run stopped after $limit s" && echo "0 passed, 1 failed"
exit $status
