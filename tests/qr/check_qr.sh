#!/usr/bin/env bash
# Decodes what qr_tool draws with zbarimg: the BMP and the terminal drawing of texts of many
# lengths (versions 1 to 13 at 300 x 300, and a few large versions on bigger images), and
# compares the decoded text with the original. Usage: check_qr.sh path/to/qr_tool
set -uo pipefail
tool=${1:?usage: check_qr.sh path/to/qr_tool}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/check_qr.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# Prints "SIZE<TAB>TEXT" lines: URLs, texts at each level-M capacity boundary of versions
# 1 to 13 and beside it, and a spread of other lengths, all printable ASCII.
cases() {
  python3 - <<'PY'
import random
rng = random.Random(20240601)
alphabet = "".join(chr(c) for c in range(0x21, 0x7F)) + " "
def text(n):
    return "".join(rng.choice(alphabet) for _ in range(n)).strip() or "x" * n
out = []
for url in ["http://192.168.1.23:3333", "http://10.0.0.1:3333", "http://172.16.254.254:65535",
            "http://0.0.0.0:0", "http://255.255.255.255:8080/download"]:
    out.append((300, url))
for cap in [14, 26, 42, 62, 84, 106, 122, 152, 180, 213, 251, 287]:
    out.append((300, text(cap)))
    out.append((300, text(cap + 1)))
for n in [1, 2, 3, 5, 8, 10, 17, 20, 31, 37, 50, 55, 70, 77, 90, 99, 111, 130, 140, 160,
          170, 190, 199, 225, 240, 260, 275, 300]:
    out.append((300, "http://192.168.1.23:3333/" + "a" * (n - 25) if n > 40 else text(n)))
for size, n in [(500, 500), (700, 1200), (900, 2331)]:
    out.append((size, text(n)))
for size, t in out:
    assert "\t" not in t and "\n" not in t
    print(f"{size}\t{t}")
PY
}

# zbarimg prints the text and a newline; $(...) drops the newline only.
decodes_to() {
  local image=$1 expected=$2 got
  got=$(timeout 30 zbarimg --raw -q "$image" 2> /dev/null) && [ "$got" = "$expected" ]
}

check() {
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL $name"; fi
}

readable_bmp() {  # zbarimg reads BMP through its image library; convert when it cannot
  local bmp=$1
  if zbarimg -q "$bmp" > /dev/null 2>&1; then echo "$bmp"; else
    timeout 30 convert "$bmp" "$bmp.png" && echo "$bmp.png"; fi
}

index=0
while IFS=$'\t' read -r size text && [ "$index" -lt 200 ]; do
  index=$((index + 1))
  bmp="$work/$index.bmp"
  if ! timeout 30 "$tool" "$text" "$bmp" "$size" > "$work/$index.txt"; then
    failed=$((failed + 1)); echo "FAIL tool, ${#text} bytes"; continue
  fi
  check "bitmap, ${#text} bytes" decodes_to "$(readable_bmp "$bmp")" "$text"
  if timeout 30 python3 "$here/terminal_to_pgm.py" "$work/$index.pgm" < "$work/$index.txt"; then
    check "terminal, ${#text} bytes" decodes_to "$work/$index.pgm" "$text"
  else
    failed=$((failed + 1)); echo "FAIL terminal drawing malformed, ${#text} bytes"
  fi
done < <(cases)

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
