#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace app {

/// A square QR symbol without its quiet zone: `size` x `size` modules, row by row.
struct QrMatrix {
  int size = 0;  // 0 when there is no symbol
  int version = 0;
  int mask = -1;
  std::vector<std::uint8_t> modules;  // 1 = dark

  /// False outside the symbol, so callers can draw the quiet zone by asking.
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size && y < size && modules[y * size + x] != 0;
  }
};

/// Light modules the standard asks for around a symbol, on each side.
constexpr int kQrQuietZone = 4;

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

}  // namespace app
