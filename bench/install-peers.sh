#!/usr/bin/env bash
# Installs what bench/run.sh measures against: nginx, wrk, iperf3, perf, and busboy for the
# Node receiver, plus @tus/server, tus-js-client and playwright-core for the page benchmark
# (bench/page_bench.mjs), into bench/node_modules from the committed lock file. Benchmarks only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
packages=(nginx wrk iperf3 linux-perf curl python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node may come from elsewhere with its own npm; Debian's npm would then clash with it.
command -v node > /dev/null && command -v npm > /dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # The Debian package would start a system nginx on port 80; the bench runs its own.
  added_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d > /dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    added_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" > /dev/null
  [ "$added_policy" = 0 ] || $SUDO rm -f /usr/sbin/policy-rc.d
fi
if [ ! -f "$here/node_modules/busboy/package.json" ] || [ ! -f "$here/node_modules/tus-js-client/package.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --silent)
fi
