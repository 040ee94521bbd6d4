#!/usr/bin/env bash
# Checks that includes between the source folders go only downward. Layers, top to bottom:
#   app server sharing texts gallery media speedtest diagnosis transfer http net qr support platform
# A file in one of them may include "G/..." only when G is its own layer or one below it.
# Inside platform/, the POSIX and Windows implementations never include each other, and the
# portable part (the service headers and platform/common/) includes neither. tests/ and bench/
# may include anything. Prints every violation as file:line: include; exits 1 on any. Then
# checks that no units (.hpp/.cpp pairs) include each other in a circle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

layers=(app server sharing texts gallery media speedtest diagnosis transfer http net qr support platform)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# The part of platform/ a path belongs to: posix, win32, or portable.
platform_side() {
  case "$1" in
    platform/posix/*) echo posix ;;
    platform/win32/*) echo win32 ;;
    *) echo portable ;;
  esac
}

folders=()
for layer in "${layers[@]}"; do [ -d "$layer" ] && folders+=("$layer"); done

violations=0
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
while IFS=: read -r file line text; do
  [[ $text =~ $include_pattern ]] || continue
  target=${BASH_REMATCH[1]}
  from=${file%%/*}
  to=${target%%/*}
  [ -n "${rank[$to]+x}" ] || continue  # a system header or a generated file
  bad=0
  if [ "${rank[$to]}" -lt "${rank[$from]}" ]; then
    bad=1
  elif [ "$from" = platform ] && [ "$to" = platform ]; then
    side=$(platform_side "$file")
    target_side=$(platform_side "$target")
    [ "$target_side" = portable ] || [ "$target_side" = "$side" ] || bad=1
  fi
  if [ "$bad" = 1 ]; then
    echo "$file:$line: #include \"$target\""
    violations=$((violations + 1))
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
           --include='*.cpp' --include='*.hpp' --include='*.h' "${folders[@]}" | sort -t: -k1,1 -k2,2n)

if [ "$violations" -gt 0 ]; then
  echo "$violations include(s) against the layer order" >&2
  exit 1
fi
echo "includes go only downward"
# Inside a folder too, no two units may include each other, however far round.
python3 scripts/check_unit_cycles.py
