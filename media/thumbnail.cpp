#include "media/thumbnail.hpp"

#include <cstdint>
#include <cstdlib>

#include "media/exif.hpp"
#include "media/pixels.hpp"
#include "platform/file_reader.hpp"
#include "platform/image_codec.hpp"

namespace media {
namespace {

// Enough for the EXIF block (at most 64 KiB) and the frame header behind the usual tables.
constexpr std::size_t kHeadBytes = 256 * 1024;
// Small enough for a phone's list, large enough to stay sharp at two columns.
constexpr int kJpegQuality = 80;
// An embedded thumbnail smaller than this would look blurred beside the others.
constexpr int kSmallestEmbedded = 120;

std::string ReadHead(const std::string& path) {
  platform::FileReader reader;
  if (!reader.Open(path)) return {};
  std::string head(kHeadBytes, '\0');
  const std::int64_t got = reader.ReadAt(0, &head[0], head.size());
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return head;
}

// Whether the embedded thumbnail shows the whole photo: phones often store a 4:3 one with
// black bars for a 16:9 photo. A frame header out of reach cannot be compared; trusted.
bool UsableEmbedded(const JpegFacts& photo) {
  if (photo.thumbnail.empty()) return false;
  const JpegFacts thumb = ReadJpegFacts(photo.thumbnail);
  if (thumb.width < kSmallestEmbedded && thumb.height < kSmallestEmbedded) return false;
  if (photo.width == 0 || photo.height == 0) return true;
  const std::int64_t a = static_cast<std::int64_t>(thumb.width) * photo.height;
  const std::int64_t b = static_cast<std::int64_t>(thumb.height) * photo.width;
  return std::llabs(a - b) * 100 <= 3 * b;
}

std::string Encode(const Pixels& image) {
  if (image.width == 0) return {};
  return platform::EncodeJpeg(image.rgb.data(), image.width, image.height, kJpegQuality);
}

}  // namespace

std::string MakeThumbnail(const std::string& path) {
  const std::string head = ReadHead(path);
  if (head.empty()) return {};
  const JpegFacts facts = ReadJpegFacts(head);
  Shrinker shrinker(kThumbnailLongSide);
  if (facts.is_jpeg && UsableEmbedded(facts)) {
    if (facts.orientation == 1) return std::string(facts.thumbnail);
    if (platform::DecodeImageBytes(facts.thumbnail, kThumbnailLongSide, shrinker))
      return Encode(Oriented(shrinker.Take(), facts.orientation));
  }
  if (!platform::DecodeImageFile(path, kThumbnailLongSide, shrinker)) return {};
  return Encode(Oriented(shrinker.Take(), facts.orientation));
}

}  // namespace media
