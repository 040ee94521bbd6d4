#pragma once
#include <cstdint>
#include <vector>

#include "platform/image_codec.hpp"

namespace media {

/// An RGB image, 3 bytes a pixel, rows packed top to bottom.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

/// Takes a decoder's rows and averages them down as they come, so the full picture is never
/// held: the result's long side is at most `long_side`, its shape the source's. A smaller
/// image keeps its size.
class Shrinker : public platform::ImageRowSink {
 public:
  explicit Shrinker(int long_side) : long_side_(long_side) {}
  bool Begin(int width, int height) override;
  void Row(const std::uint8_t* rgb) override;
  /// The image, once every row has come; empty (0 x 0) before.
  Pixels Take();

 private:
  void Flush(int out_row);

  int long_side_;
  int width_ = 0, height_ = 0, row_ = 0;
  Pixels out_;
  std::vector<int> column_of_;        // output column of each source column
  std::vector<std::uint32_t> sums_;   // per output column and channel, this output row
  std::vector<std::uint32_t> counts_;  // source pixels in each sum
};

/// `image` turned upright as EXIF `orientation` (1-8) says; other values leave it as it is.
Pixels Oriented(const Pixels& image, int orientation);

}  // namespace media
