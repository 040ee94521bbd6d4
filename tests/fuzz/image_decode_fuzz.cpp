// Checks the glue between the system's image decoders and the thumbnail maker: any bytes
// decode to a sound image or to a refusal, and the rows handed over fill exactly the size
// announced. The first byte picks the long side asked for; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/pixels.hpp"
#include "platform/image_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int long_side = 1 + data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  media::Shrinker shrinker(long_side);
  if (!platform::DecodeImageBytes(bytes, long_side, shrinker)) return 0;
  const media::Pixels image = shrinker.Take();
  if (image.width <= 0 || image.height <= 0 || (image.width > long_side && image.height > long_side) ||
      image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
    std::abort();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const media::Pixels turned = media::Oriented(image, orientation);
    if (turned.rgb.size() != image.rgb.size()) std::abort();
  }
  return 0;
}
