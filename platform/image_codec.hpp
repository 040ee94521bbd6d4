#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Image decoding and JPEG encoding by the system's own decoders: libjpeg-turbo, libpng,
// giflib and libwebp on POSIX, the Windows Imaging Component on Windows. Thread safe; each
// call keeps its decoder to itself.

namespace platform {

/// Receives a decoded image row by row: 3 bytes a pixel (R, G, B), top row first, any
/// transparency already laid over white.
class ImageRowSink {
 public:
  virtual ~ImageRowSink() = default;
  /// The size of the rows to come; false stops the decoding (an image too large to take).
  virtual bool Begin(int width, int height) = 0;
  /// One row of `width` pixels; rows arrive in order, exactly `height` of them.
  virtual void Row(const std::uint8_t* rgb) = 0;
};

/// Decodes the first frame of the image file at `path` (GBK) into `sink`. Where the decoder
/// can scale cheaply while decoding (JPEG by eighths, WebP), it hands over the smallest size
/// whose long side is still at least `long_side`; otherwise the full size. False when the
/// file is no image this system can read, or is damaged before its last row.
bool DecodeImageFile(const std::string& path, int long_side, ImageRowSink& sink);
/// DecodeImageFile for an image held in memory.
bool DecodeImageBytes(std::string_view bytes, int long_side, ImageRowSink& sink);

/// The baseline JPEG of `width` x `height` RGB pixels (3 bytes each, rows packed) at
/// `quality` (1-100); empty when it cannot be made.
std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality);

}  // namespace platform
