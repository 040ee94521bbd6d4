#pragma once
#include <cstdint>
#include <vector>

namespace qr {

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

}  // namespace qr
