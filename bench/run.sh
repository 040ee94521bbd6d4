#!/usr/bin/env bash
# Side-by-side benchmark of the program against nginx, a busboy receiver and the machine's
# own limits, all over loopback in one run. Prints one table; exits 0 whatever the figures.
#   bench/run.sh            1 GiB transfers, 3 runs of each figure
#   bench/run.sh --quick    256 MiB transfers and shorter request runs, while iterating
#   bench/run.sh --wine     the Windows build under wine (figures only, no targets)
#   --runs N, --size-mib N  override the defaults
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash bench/install-peers.sh
flavour=release
for arg in "$@"; do [ "$arg" = --wine ] && flavour=windows; done
mkdir -p build
JOBS=${JOBS:-2} scripts/build.sh "$flavour" > build/bench-build.log 2>&1 || {
  tail -n 40 build/bench-build.log
  exit 1
}
python3 bench/side_by_side.py "$@" || echo "benchmark stopped early (status $?)"
exit 0
