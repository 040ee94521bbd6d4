#include "media/exif.hpp"

#include <cstdint>

namespace media {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint16_t kThumbnailLengthTag = 0x0202;  // JPEGInterchangeFormatLength
constexpr std::size_t kEntryBytes = 12;

// The TIFF structure inside an EXIF block: every read is checked against its end, so an
// offset from a hostile table reads nothing rather than past the buffer.
class Tiff {
 public:
  explicit Tiff(std::string_view bytes) : bytes_(bytes) {
    little_ = bytes.substr(0, 2) == "II";
    sound_ = (little_ || bytes.substr(0, 2) == "MM") && U16(2) == 42;
  }
  bool sound() const { return sound_; }

  std::uint32_t U16(std::uint64_t at) const { return Read(at, 2); }
  std::uint32_t U32(std::uint64_t at) const { return Read(at, 4); }
  bool Has(std::uint64_t at, std::uint64_t length) const {
    return at <= bytes_.size() && length <= bytes_.size() - at;
  }
  std::string_view Slice(std::uint64_t at, std::uint64_t length) const {
    return Has(at, length) ? bytes_.substr(at, length) : std::string_view();
  }

  // The value of a SHORT or LONG entry with one value, which lies in the entry itself.
  std::uint32_t Value(std::uint64_t entry) const {
    return U16(entry + 2) == 3 ? U16(entry + 8) : U32(entry + 8);
  }

 private:
  std::uint32_t Read(std::uint64_t at, int width) const {
    if (!Has(at, width)) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes_[at + (little_ ? width - 1 - i : i)]);
      value = value << 8 | byte;
    }
    return value;
  }

  std::string_view bytes_;
  bool little_ = false;
  bool sound_ = false;
};

// Calls `on_entry(tag, entry_offset)` for each entry of the directory at `ifd` that lies
// whole inside the block; returns the offset of the next directory (0 for none).
template <typename OnEntry>
std::uint32_t WalkDirectory(const Tiff& tiff, std::uint64_t ifd, OnEntry on_entry) {
  if (ifd == 0 || !tiff.Has(ifd, 2)) return 0;
  const std::uint32_t count = tiff.U16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + i * kEntryBytes;
    if (!tiff.Has(entry, kEntryBytes)) return 0;
    on_entry(tiff.U16(entry), entry);
  }
  return tiff.U32(ifd + 2 + count * kEntryBytes);
}

void ReadExif(std::string_view block, JpegFacts& facts) {
  const Tiff tiff(block);
  if (!tiff.sound()) return;
  const std::uint32_t first = tiff.U32(4);
  const std::uint32_t second = WalkDirectory(tiff, first, [&](std::uint32_t tag, std::uint64_t entry) {
    if (tag != kOrientationTag) return;
    const std::uint32_t value = tiff.Value(entry);
    if (value >= 1 && value <= 8) facts.orientation = static_cast<int>(value);
  });
  if (second == first) return;  // a directory that names itself as the next
  std::uint32_t offset = 0, length = 0;
  WalkDirectory(tiff, second, [&](std::uint32_t tag, std::uint64_t entry) {
    if (tag == kThumbnailOffsetTag) offset = tiff.Value(entry);
    if (tag == kThumbnailLengthTag) length = tiff.Value(entry);
  });
  const std::string_view thumbnail = tiff.Slice(offset, length);
  if (offset != 0 && thumbnail.size() > 2 && thumbnail.substr(0, 2) == "\xFF\xD8")
    facts.thumbnail = thumbnail;
}

bool IsFrameHeader(std::uint8_t marker) {
  // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC), which share the range.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::uint32_t BigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) << 8 | static_cast<std::uint8_t>(bytes[at + 1]);
}

}  // namespace

JpegFacts ReadJpegFacts(std::string_view bytes) {
  JpegFacts facts;
  if (bytes.size() < 2 || bytes.substr(0, 2) != "\xFF\xD8") return facts;
  facts.is_jpeg = true;
  bool exif_seen = false;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<std::uint8_t>(bytes[at]) != 0xFF) break;
    const auto marker = static_cast<std::uint8_t>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan: no more tables
    const std::size_t length = BigEndian16(bytes, at + 2);
    if (length < 2 || at + 2 + length > bytes.size()) break;  // cut or damaged
    const std::string_view segment = bytes.substr(at + 4, length - 2);
    if (marker == 0xE1 && !exif_seen && segment.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
      exif_seen = true;  // a second EXIF block is not the camera's
      ReadExif(segment.substr(6), facts);
    } else if (IsFrameHeader(marker) && segment.size() >= 5) {
      facts.height = static_cast<int>(BigEndian16(segment, 1));
      facts.width = static_cast<int>(BigEndian16(segment, 3));
      break;
    }
    at += 2 + length;
  }
  return facts;
}

}  // namespace media
