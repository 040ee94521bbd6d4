#pragma once
#include <cstddef>
#include <string_view>

#include "qr/matrix.hpp"

namespace qr {

/// Most bytes one symbol holds at level M (version 40, byte mode).
constexpr std::size_t kQrMaxBytes = 2331;

/// Codewords (data and error correction) of a symbol of `version` (1..40), or 0.
int QrTotalCodewords(int version);

/// Smallest version whose level-M byte-mode capacity holds `byte_count`; 0 when none does.
int QrVersionFor(std::size_t byte_count);

/// Makes QR symbols in byte mode at error-correction level M. Stateless; thread safe.
class QrEncoder {
 public:
  /// The smallest symbol holding `bytes`, with the mask of lowest penalty; size 0 when
  /// the bytes exceed kQrMaxBytes.
  QrMatrix Encode(std::string_view bytes) const;

  /// Encode of a text: its bytes up to the first NUL.
  QrMatrix EncodeText(std::string_view text) const;

  /// As Encode, with the mask (0..7) given instead of chosen.
  QrMatrix EncodeWithMask(std::string_view bytes, int mask) const;
};

}  // namespace qr
