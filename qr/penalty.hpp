#pragma once
#include "qr/matrix.hpp"

namespace qr {

/// The standard's penalty score of a masked symbol (lower reads better): runs of five or
/// more equal modules, 2x2 blocks, finder-like 1:1:3:1:1 patterns, and dark/light imbalance.
int QrPenalty(const QrMatrix& symbol);

}  // namespace qr
