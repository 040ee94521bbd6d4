#!/usr/bin/env bash
# Soak of the mapped writer past 4 GiB: writes a 4.5 GiB file through WriteBytes (and through
# fwrite for comparison) and checks its length and sampled pieces. Needs about 5 GiB free in
# the directory given (default: the temp directory) and a built writer_bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH:-$root/build/release/writer_bench}
[ -x "$bench" ] || bench=$root/build/linux/writer_bench
"$bench" 4608 "${1:-${TMPDIR:-/tmp}}"
