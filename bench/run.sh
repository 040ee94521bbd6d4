#!/usr/bin/env bash
# Side-by-side benchmark of the program against nginx, a busboy receiver and the machine's
# own limits, all over loopback in one run. Prints one table; exits 0 whatever the figures.
#   bench/run.sh            1 GiB transfers, 3 runs of each figure
#   bench/run.sh --quick    256 MiB transfers and shorter request runs, while iterating
#   bench/run.sh --wine     the Windows build under wine (figures only, no targets)
#   bench/run.sh --before REV   also builds commit REV and measures it in the same rounds,
#                           for a change's before-and-after figures
#   --runs N, --size-mib N  override the defaults
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash bench/install-peers.sh
flavour=release
before=""
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$2; shift 2; continue ;;
    --wine) flavour=windows ;;
  esac
  args+=("$1"); shift
done
mkdir -p build
JOBS=${JOBS:-2} scripts/build.sh "$flavour" > build/bench-build.log 2>&1 || {
  tail -n 40 build/bench-build.log
  exit 1
}
if [ -n "$before" ]; then
  # The earlier commit builds in a worktree of its own under build/, out of the way of this one.
  tree="$root/build/before-tree"
  want=$(git rev-parse "$before^{commit}")
  if [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$want" ]; then
    git worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
    git worktree prune
    git worktree add --detach "$tree" "$want" > /dev/null
  fi
  (cd "$tree" && JOBS=${JOBS:-2} scripts/build.sh "$flavour") > build/bench-before-build.log 2>&1 || {
    tail -n 40 build/bench-before-build.log
    exit 1
  }
  exe="$tree/build/release/lanxfer"
  [ "$flavour" = windows ] && exe="$tree/build/windows/lanxfer.exe"
  args+=(--baseline "$exe")
fi
python3 bench/side_by_side.py "${args[@]}" || echo "benchmark stopped early (status $?)"
exit 0
