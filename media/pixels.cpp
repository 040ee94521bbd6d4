/*
 * Shrinker is fed by a decoder: Begin fixes the output size and maps each source column to an
 * output column, each Row adds its pixels into per-column sums, and when a source row is the last
 * one mapping to its output row, Flush writes rounded averages and clears the sums. Take hands the
 * result over only once every row has come. Oriented remaps pixels for EXIF orientations 2 to 8.
 */
#include "media/pixels.hpp"

#include <algorithm>
#include <utility>

namespace media {

bool Shrinker::Begin(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  row_ = 0;
  const int long_now = std::max(width, height);
  out_.width = width, out_.height = height;
  if (long_now > long_side_) {
    // 4000 x 3000 with long side 320 gives 320 x 240; a 5000 x 1 strip would give height 0, raised
    // to 1.
    out_.width = std::max(1, static_cast<int>(static_cast<std::int64_t>(width) * long_side_ / long_now));
    out_.height = std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * long_side_ / long_now));
  }
  out_.rgb.assign(static_cast<std::size_t>(out_.width) * out_.height * 3, 0);
  column_of_.resize(width);
  for (int x = 0; x < width; ++x)
    column_of_[x] = static_cast<int>(static_cast<std::int64_t>(x) * out_.width / width);
  sums_.assign(static_cast<std::size_t>(out_.width) * 3, 0);
  counts_.assign(out_.width, 0);
  return true;
}

void Shrinker::Row(const std::uint8_t* rgb) {
  if (row_ >= height_) return;
  for (int x = 0; x < width_; ++x) {
    const int column = column_of_[x];
    for (int c = 0; c < 3; ++c) sums_[column * 3 + c] += rgb[x * 3 + c];
    ++counts_[column];
  }
  const int out_row = static_cast<int>(static_cast<std::int64_t>(row_) * out_.height / height_);
  ++row_;
  const bool last_of_out_row =
      row_ == height_ || static_cast<std::int64_t>(row_) * out_.height / height_ != out_row;
  if (last_of_out_row) Flush(out_row);
}

void Shrinker::Flush(int out_row) {
  std::uint8_t* to = &out_.rgb[static_cast<std::size_t>(out_row) * out_.width * 3];
  for (int column = 0; column < out_.width; ++column) {
    // At least 1 avoids dividing by zero; adding n / 2 rounds to the nearest value.
    const std::uint32_t n = std::max<std::uint32_t>(counts_[column], 1);
    for (int c = 0; c < 3; ++c)
      to[column * 3 + c] = static_cast<std::uint8_t>((sums_[column * 3 + c] + n / 2) / n);
  }
  std::fill(sums_.begin(), sums_.end(), 0);
  std::fill(counts_.begin(), counts_.end(), 0);
}

Pixels Shrinker::Take() {
  // Resetting height_ makes a second call return empty.
  if (height_ == 0 || row_ < height_) return {};
  height_ = 0;
  return std::move(out_);
}

Pixels Oriented(const Pixels& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width, h = image.height;
  const bool turned = orientation >= 5;  // width and height trade places
  Pixels out;
  out.width = turned ? h : w;
  out.height = turned ? w : h;
  out.rgb.resize(image.rgb.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        // For 5 to 8 the output is turned, so x walks source rows.
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      const std::uint8_t* from = &image.rgb[(static_cast<std::size_t>(sy) * w + sx) * 3];
      std::copy(from, from + 3, &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3]);
    }
  }
  return out;
}

}  // namespace media
