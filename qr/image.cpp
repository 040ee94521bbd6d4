/*
 * Turns text into an in-memory 24-bit uncompressed BMP. QrEncoder supplies the symbol, which is
 * scaled by the largest whole number of pixels per module that fits the smaller side with its
 * quiet zone, then centred on a white canvas. BmpHeaders writes the 54 header bytes through PutLe,
 * least significant byte first, and the pixel rows follow them bottom-up.
 */
#include "qr/image.hpp"

#include <algorithm>
#include <cstdint>

#include "qr/encoder.hpp"

namespace qr {
namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

void PutLe(std::string& out, std::uint32_t value, int byte_count) {
  for (int i = 0; i < byte_count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string BmpHeaders(int width, int height, std::uint32_t pixel_bytes) {
  std::string out = "BM";
  PutLe(out, kFileHeaderSize + kInfoHeaderSize + pixel_bytes, 4);
  PutLe(out, 0, 4);  // reserved
  PutLe(out, kFileHeaderSize + kInfoHeaderSize, 4);
  PutLe(out, kInfoHeaderSize, 4);
  PutLe(out, static_cast<std::uint32_t>(width), 4);
  PutLe(out, static_cast<std::uint32_t>(height), 4);  // positive: rows stored bottom-up
  PutLe(out, 1, 2);                                   // planes
  PutLe(out, 24, 2);                                  // bits per pixel
  PutLe(out, 0, 4);                                   // no compression
  PutLe(out, pixel_bytes, 4);
  PutLe(out, kPixelsPerMetre, 4);
  PutLe(out, kPixelsPerMetre, 4);
  PutLe(out, 0, 4);  // palette colours
  PutLe(out, 0, 4);  // important colours
  return out;
}

}  // namespace

std::string QrBitmap(const std::string& text, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxQrImageSide || height > kMaxQrImageSide) return {};
  const QrMatrix symbol = QrEncoder().EncodeText(text);
  const int modules = symbol.size + 2 * kQrQuietZone;
  // Example: a 21-module symbol plus 8 quiet modules is 29 modules; a 200x150 image gets scale 150
  // / 29 = 5, so the code covers 145 pixels, with left = (200 - 145) / 2 = 27 and top = (150 -
  // 145) / 2 = 2.
  const int scale = std::min(width, height) / modules;
  // No symbol (size 0) or fewer than one pixel per module both give an empty string rather than a
  // partial image.
  if (symbol.size == 0 || scale < 1) return {};
  const int left = (width - modules * scale) / 2;
  const int top = (height - modules * scale) / 2;
  // Example: width 10 needs 30 bytes of pixels, rounded up to 32.
  const int row_bytes = (width * 3 + 3) / 4 * 4;  // rows padded to four bytes
  std::string out = BmpHeaders(width, height, static_cast<std::uint32_t>(row_bytes) * height);
  const std::size_t pixels_at = out.size();
  // Every byte starts at 0xFF, so the margins and quiet zone are already white and only dark
  // modules need drawing.
  out.resize(pixels_at + static_cast<std::size_t>(row_bytes) * height, '\xFF');
  for (int y = top; y < top + modules * scale; ++y) {
    const int module_y = (y - top) / scale - kQrQuietZone;
    // Rows are stored bottom-up, so image row y lives at stored row height - 1 - y.
    char* row = &out[pixels_at + static_cast<std::size_t>(height - 1 - y) * row_bytes];
    for (int x = left; x < left + modules * scale; ++x) {
      // Quiet-zone coordinates fall outside the symbol, where Dark returns false, so they stay
      // white.
      if (symbol.Dark((x - left) / scale - kQrQuietZone, module_y)) {
        std::fill(row + 3 * x, row + 3 * x + 3, '\0');
      }
    }
  }
  // The white fill also covered each row's padding, so it is cleared here after drawing.
  for (int y = 0; y < height; ++y) {  // padding bytes are zero
    char* row = &out[pixels_at + static_cast<std::size_t>(y) * row_bytes];
    std::fill(row + width * 3, row + row_bytes, '\0');
  }
  return out;
}

}  // namespace qr
