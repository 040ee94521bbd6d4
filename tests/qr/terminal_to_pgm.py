"""Turns qr_tool's terminal drawing (stdin, UTF-8 half blocks with colour codes) back into
a binary PGM image (argv[1]), four pixels per module, so a real decoder can read it.
Exits non-zero when a line is not wrapped in the black-on-white and reset codes or holds
a character other than the four cells."""
import re
import sys

CELLS = {" ": (0, 0), "\u2580": (1, 0), "\u2584": (0, 1), "\u2588": (1, 1)}
START, END = "\x1b[30;47m", "\x1b[0m"
SCALE = 4

rows = []
for number, line in enumerate(sys.stdin.read().split("\n")[:1000]):
    line = line.removesuffix("\r")  # Windows builds print CR LF
    if not line:
        continue
    if not (line.startswith(START) and line.endswith(END)):
        sys.exit(f"line {number}: missing colour codes")
    body = line[len(START):-len(END)]
    if re.search("\x1b", body) or any(c not in CELLS for c in body):
        sys.exit(f"line {number}: unexpected character")
    rows.append([CELLS[c][0] for c in body])
    rows.append([CELLS[c][1] for c in body])
if not rows or any(len(r) != len(rows[0]) for r in rows):
    sys.exit("ragged or empty drawing")

width, height = len(rows[0]) * SCALE, len(rows) * SCALE
pixels = bytearray()
for row in rows:
    line = bytes(0 if dark else 255 for dark in row for _ in range(SCALE))
    pixels += line * SCALE
with open(sys.argv[1], "wb") as out:
    out.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(pixels))
