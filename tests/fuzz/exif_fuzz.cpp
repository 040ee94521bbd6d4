// Checks that reading a JPEG's tables never reads outside the bytes it is given and that an
// embedded thumbnail it reports lies inside them and starts as a JPEG does.
//   The whole input is the head of a file. ASan catches reads past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const media::JpegFacts facts = media::ReadJpegFacts(bytes);
  if (facts.orientation < 1 || facts.orientation > 8) std::abort();
  if (!facts.thumbnail.empty()) {
    const char* begin = bytes.data();
    if (facts.thumbnail.data() < begin ||
        facts.thumbnail.data() + facts.thumbnail.size() > begin + bytes.size() ||
        facts.thumbnail.substr(0, 2) != "\xFF\xD8")
      std::abort();
    media::ReadJpegFacts(facts.thumbnail);
  }
  if (facts.width < 0 || facts.height < 0) std::abort();
  return 0;
}
