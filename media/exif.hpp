#pragma once
#include <string_view>

namespace media {

/// What the head of a JPEG file tells a thumbnail maker, read without decoding a pixel.
struct JpegFacts {
  bool is_jpeg = false;        // starts with a JPEG's start-of-image marker
  int orientation = 1;         // EXIF orientation 1-8; 1 when missing or out of range
  std::string_view thumbnail;  // the embedded JPEG of EXIF's second directory; empty if none
  int width = 0, height = 0;   // the frame's size as stored (before orientation); 0 when the
                               // frame header lies beyond `bytes`
};

/// Reads the markers before the first scan: the EXIF block's orientation and embedded
/// thumbnail, and the frame header's size. `bytes` may be any head of the file; a cut,
/// damaged or hostile table gives what was sound before it and never reads past `bytes`.
/// `thumbnail` points into `bytes`.
JpegFacts ReadJpegFacts(std::string_view bytes);

}  // namespace media
