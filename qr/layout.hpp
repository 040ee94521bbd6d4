#pragma once
#include <cstdint>
#include <vector>

#include "qr/matrix.hpp"

namespace qr {

/// A symbol under construction: its modules plus which of them are function patterns
/// (finders, timing, alignment, format and version areas) that data must skip.
struct QrCanvas {
  QrMatrix matrix;
  std::vector<std::uint8_t> reserved;

  void Set(int x, int y, bool dark);  // draws and reserves
  bool Reserved(int x, int y) const { return reserved[y * matrix.size + x] != 0; }
};

/// 15-bit format information for level M and `mask`: BCH(15,5) coded, XORed with 0x5412.
unsigned QrFormatBits(int mask);

/// 18-bit version information for `version` (7..40): BCH(18,6) coded.
unsigned QrVersionBits(int version);

/// Centres of the alignment patterns along one axis; empty for version 1.
std::vector<int> QrAlignmentCentres(int version);

/// An empty symbol of `version` with every function pattern drawn and the format areas
/// reserved.
QrCanvas DrawFunctionPatterns(int version);

/// Number of modules left for data in `canvas`.
int DataModuleCount(const QrCanvas& canvas);

/// Writes the codewords' bits into the free modules in the two-column zigzag, from the
/// bottom right; modules past the last bit stay light (the remainder bits).
void PlaceCodewords(const std::vector<std::uint8_t>& codewords, QrCanvas& canvas);

/// A copy of the canvas with data mask `mask` (0..7) applied and its format bits drawn.
QrMatrix MaskedSymbol(const QrCanvas& canvas, int mask);

}  // namespace qr
