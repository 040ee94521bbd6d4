/*
 * Turns a BMP file's bytes into a GDI DIB section. It reads the little-endian header fields at
 * their fixed offsets and checks size, depth, compression and palette against the real buffer
 * length. Then it copies the header and palette into an aligned BITMAPINFO and the pixel rows into
 * the section.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/window_view.hpp"

// The QR picture arrives as the bytes of a BMP file. Every field is checked against the
// bytes actually there before GDI sees it: a short or odd file gives no picture, not a crash.

namespace platform::win32 {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::int32_t kMaxSide = 16384;

std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t ReadU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

bool SupportedDepth(std::uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

}  // namespace

HBITMAP BitmapFromBmpBytes(std::string_view bmp) {
  if (bmp.size() < kFileHeaderSize + kInfoHeaderSize || bmp.substr(0, 2) != "BM") return nullptr;
  std::uint32_t pixels_at = ReadU32(bmp, 10);
  std::uint32_t header_size = ReadU32(bmp, 14);
  auto width = static_cast<std::int32_t>(ReadU32(bmp, 18));
  auto height = static_cast<std::int32_t>(ReadU32(bmp, 22));
  std::uint16_t bits = ReadU16(bmp, 28);
  std::uint32_t compression = ReadU32(bmp, 30);
  std::uint32_t colors_used = ReadU32(bmp, 46);
  // header_size is bounded by the bytes after the file header, so the palette copy below stays
  // inside bmp.
  if (header_size < kInfoHeaderSize || header_size > bmp.size() - kFileHeaderSize) return nullptr;
  if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide)
    return nullptr;
  if (!SupportedDepth(bits) || compression != BI_RGB) return nullptr;
  // An indexed picture whose colors_used is 0 has the full table, e.g. 2 entries at 1 bit and 256
  // at 8.
  std::uint64_t palette = bits <= 8 ? (colors_used ? colors_used : 1u << bits) : 0;
  if (bits <= 8 && palette > (1u << bits)) return nullptr;
  // Rows pad to whole 4-byte words: width 33 at 1 bit is 33 bits, rounded up to 64, giving a
  // stride of 8.
  std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  // A negative height marks a top-down picture; either way the row count is its magnitude.
  std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  std::uint64_t pixel_bytes = stride * rows;
  std::uint64_t palette_end = kFileHeaderSize + header_size + palette * 4;
  if (palette_end > pixels_at || pixels_at > bmp.size() || pixel_bytes > bmp.size() - pixels_at)
    return nullptr;

  // BITMAPINFO wants the header and palette together, aligned: copy them out of the file.
  std::string info(bmp.substr(kFileHeaderSize, kInfoHeaderSize));
  info.append(bmp.substr(kFileHeaderSize + header_size, palette * 4));
  std::uint32_t info_size = kInfoHeaderSize;
  // Only the 40-byte header is kept, so biSize must say 40, or GDI would look for the palette
  // after a larger header.
  std::memcpy(&info[0], &info_size, 4);
  std::vector<std::uint32_t> aligned((info.size() + 3) / 4);
  std::memcpy(aligned.data(), info.data(), info.size());
  void* target = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(aligned.data()),
                                    DIB_RGB_COLORS, &target, nullptr, 0);
  if (!bitmap || !target) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  // The section was created from the same width, height and depth, so its buffer holds stride
  // times rows, which is pixel_bytes.
  std::memcpy(target, bmp.data() + pixels_at, pixel_bytes);
  GdiFlush();
  return bitmap;
}

}  // namespace platform::win32
