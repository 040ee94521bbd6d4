/*
 * Builds the module grid of a level-M QR symbol in stages. DrawFunctionPatterns lays out timing,
 * finders, alignment patterns, a placeholder format area and, from version 7, version information;
 * QrCanvas::Set marks each of these modules reserved. PlaceCodewords then fills only the
 * unreserved modules with data bits. MaskedSymbol copies that canvas, flips unreserved modules by
 * one of eight masks and writes that mask's format bits. The reserved map is what keeps data and
 * masks off the function patterns, so patterns must be drawn before codewords are placed.
 */
#include "qr/layout.hpp"

#include <algorithm>
#include <cstdlib>

namespace qr {
namespace {

constexpr unsigned kFormatGenerator = 0x537;    // x^10 + x^8 + x^5 + x^4 + x^2 + x + 1
constexpr unsigned kFormatXorMask = 0x5412;     // keeps the format bits from being all light
constexpr unsigned kVersionGenerator = 0x1F25;  // x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1
constexpr unsigned kLevelMBits = 0;             // L=1, M=0, Q=3, H=2

// Appends the BCH remainder of `data` (generator of degree `degree`) below it.
unsigned BchCode(unsigned data, unsigned generator, int degree, int data_bits) {
  // Polynomial long division over GF(2): for each set bit from the top, the generator is XORed in
  // beneath it, leaving only the remainder in the low `degree` bits, which is then joined under
  // the data.
  unsigned value = data << degree;
  for (int bit = degree + data_bits - 1; bit >= degree; --bit) {
    if ((value >> bit) & 1) value ^= generator << (bit - degree);
  }
  return (data << degree) | value;
}

bool Bit(unsigned value, int index) { return ((value >> index) & 1) != 0; }

// The finder's 7x7 rings plus its light separator, clipped at the symbol's edge.
void DrawFinder(QrCanvas& canvas, int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy, n = canvas.matrix.size;
      if (x < 0 || y < 0 || x >= n || y >= n) continue;
      // ring is the larger of the two offsets from the centre: rings 0, 1 and 3 are dark (3x3 core
      // and border), ring 2 is the light gap and ring 4 the separator, which the bounds check
      // clips at the symbol's edges.
      const int ring = std::max(std::abs(dx), std::abs(dy));
      canvas.Set(x, y, ring != 2 && ring != 4);
    }
  }
}

void DrawAlignment(QrCanvas& canvas, int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      // Dark centre and outer ring, light ring at distance 1.
      canvas.Set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }
}

// Both copies of the format information; the dark module beside the lower copy is fixed.
void DrawFormat(QrCanvas& canvas, unsigned bits) {
  const int n = canvas.matrix.size;
  // Bits 0..5 go down column 8 and bits 9..14 go left along row 8 (x = 5 down to 0); both skip the
  // timing line at 6, and bits 6..8 turn the corner at (8,7), (8,8) and (7,8).
  for (int i = 0; i <= 5; ++i) canvas.Set(8, i, Bit(bits, i));
  canvas.Set(8, 7, Bit(bits, 6));
  canvas.Set(8, 8, Bit(bits, 7));
  canvas.Set(7, 8, Bit(bits, 8));
  for (int i = 9; i < 15; ++i) canvas.Set(14 - i, 8, Bit(bits, i));
  // The second copy puts bits 0..7 leftwards from the right edge along row 8 and bits 8..14 down
  // column 8 into rows n - 7 .. n - 1.
  for (int i = 0; i < 8; ++i) canvas.Set(n - 1 - i, 8, Bit(bits, i));
  for (int i = 8; i < 15; ++i) canvas.Set(8, n - 15 + i, Bit(bits, i));
  // Dark whatever the mask, and drawn after the second copy so it is never overwritten.
  canvas.Set(8, n - 8, true);
}

void DrawVersion(QrCanvas& canvas, int version) {
  const int n = canvas.matrix.size;
  const unsigned bits = QrVersionBits(version);
  for (int i = 0; i < 18; ++i) {
    // Bit i goes to row i / 3, column n - 11 + i % 3, beside the top-right finder, and is mirrored
    // across the diagonal beside the bottom-left finder; version 7 (n = 45) uses columns 34..36.
    canvas.Set(n - 11 + i % 3, i / 3, Bit(bits, i));
    canvas.Set(i / 3, n - 11 + i % 3, Bit(bits, i));
  }
}

// x is the column and y the row; mask values outside 0..6 all take the last formula.
bool MaskFlips(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
  }
}

}  // namespace

void QrCanvas::Set(int x, int y, bool dark) {
  matrix.modules[y * matrix.size + x] = dark ? 1 : 0;
  reserved[y * matrix.size + x] = 1;
}

unsigned QrFormatBits(int mask) {
  // Level M contributes 00, so mask 5 gives the 5-bit data 00101; the ten BCH bits go below it
  // before the XOR.
  const unsigned data = (kLevelMBits << 3) | (static_cast<unsigned>(mask) & 7);
  return BchCode(data, kFormatGenerator, 10, 5) ^ kFormatXorMask;
}

unsigned QrVersionBits(int version) {
  return BchCode(static_cast<unsigned>(version) & 0x3F, kVersionGenerator, 12, 6);
}

std::vector<int> QrAlignmentCentres(int version) {
  if (version < 2 || version > 40) return {};
  // Evenly spaced from the last row/column back towards 6, by an even step; version 32
  // is the one exception to the rounding.
  const int count = version / 7 + 2;
  const int last = version * 4 + 10;
  // Example: version 7 gives count 3, last 38 and step (28 + 6 + 1) / 4 * 2 = 16, so centres 6,
  // 22, 38; version 2 gives 6, 18.
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
  std::vector<int> centres(count);
  centres[0] = 6;
  for (int i = count - 1, pos = last; i >= 1; --i, pos -= step) centres[i] = pos;
  return centres;
}

QrCanvas DrawFunctionPatterns(int version) {
  QrCanvas canvas;
  // Version 1 gives 21 modules, version 40 gives 177.
  const int n = version * 4 + 17;
  canvas.matrix.size = n;
  canvas.matrix.version = version;
  canvas.matrix.modules.assign(n * n, 0);
  canvas.reserved.assign(n * n, 0);
  // Timing runs the full row and column 6; the finders drawn afterwards overwrite the parts inside
  // them.
  for (int i = 0; i < n; ++i) {
    canvas.Set(6, i, i % 2 == 0);
    canvas.Set(i, 6, i % 2 == 0);
  }
  DrawFinder(canvas, 3, 3);
  DrawFinder(canvas, n - 4, 3);
  DrawFinder(canvas, 3, n - 4);
  const std::vector<int> centres = QrAlignmentCentres(version);
  for (int cy : centres) {
    for (int cx : centres) {
      // Centres start at 6 and end at n - 7, so these pairs are exactly the three finder corners.
      const bool on_finder = (cx == 6 && cy == 6) || (cx == 6 && cy == n - 7) ||
                             (cx == n - 7 && cy == 6);
      if (!on_finder) DrawAlignment(canvas, cx, cy);
    }
  }
  // Format bits of 0 only reserve the areas and set the fixed dark module; MaskedSymbol redraws
  // them for the chosen mask.
  DrawFormat(canvas, 0);
  if (version >= 7) DrawVersion(canvas, version);
  return canvas;
}

int DataModuleCount(const QrCanvas& canvas) {
  int count = 0;
  for (std::uint8_t r : canvas.reserved) count += r ? 0 : 1;
  return count;
}

void PlaceCodewords(const std::vector<std::uint8_t>& codewords, QrCanvas& canvas) {
  const int n = canvas.matrix.size;
  const std::size_t bit_count = codewords.size() * 8;
  std::size_t index = 0;
  // Column pairs run from the right edge; once right reaches 6 it becomes 5, giving pairs 8-7,
  // then 5-4, 3-2, 1-0.
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing column is skipped whole
    // Starts upward at the right edge because n is 1 mod 4, and still alternates across the jump
    // from 8 to 5.
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < n; ++step) {
      const int y = upward ? n - 1 - step : step;
      for (int x = right; x >= right - 1; --x) {
        // Once the bits run out, the remaining free modules keep the 0 the canvas started with.
        if (canvas.Reserved(x, y) || index >= bit_count) continue;
        // Bits are taken most significant first.
        const bool dark = Bit(codewords[index / 8], 7 - static_cast<int>(index % 8));
        canvas.matrix.modules[y * n + x] = dark ? 1 : 0;
        ++index;
      }
    }
  }
}

QrMatrix MaskedSymbol(const QrCanvas& canvas, int mask) {
  // The input is left unmasked, so the same placed canvas can be tried with each mask and scored.
  QrCanvas copy = canvas;
  const int n = copy.matrix.size;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!copy.Reserved(x, y) && MaskFlips(mask, x, y)) copy.matrix.modules[y * n + x] ^= 1;
    }
  }
  DrawFormat(copy, QrFormatBits(mask));
  copy.matrix.mask = mask;
  return copy.matrix;
}

}  // namespace qr
