#include "media/exif.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A tiny stand-in for an embedded thumbnail: what matters is where it lies.
const std::string kThumb = std::string("\xFF\xD8\xFF\xD9", 4) + "thumb-bytes";

void Put16(std::string& out, std::uint32_t v, bool little) {
  const char b[2] = {static_cast<char>(v >> 8), static_cast<char>(v)};
  out += little ? std::string{b[1], b[0]} : std::string{b[0], b[1]};
}
void Put32(std::string& out, std::uint32_t v, bool little) {
  if (little) {
    Put16(out, v & 0xFFFF, true), Put16(out, v >> 16, true);
  } else {
    Put16(out, v >> 16, false), Put16(out, v & 0xFFFF, false);
  }
}
void Entry(std::string& out, std::uint16_t tag, std::uint16_t type, std::uint32_t value, bool little) {
  Put16(out, tag, little);
  Put16(out, type, little);
  Put32(out, 1, little);
  if (type == 3) {
    Put16(out, value, little);
    Put16(out, 0, little);
  } else {
    Put32(out, value, little);
  }
}

struct ExifShape {
  bool little = true;
  int orientation = 0;  // 0: no tag
  bool thumbnail = true;
  std::uint32_t thumb_offset_shift = 0;  // moves the offset (hostile tables)
};

// The TIFF block: IFD0 at 8 (orientation), IFD1 behind it (the thumbnail's place), then it.
std::string Tiff(const ExifShape& s) {
  std::string t = s.little ? "II" : "MM";
  Put16(t, 42, s.little);
  Put32(t, 8, s.little);
  const int ifd0_entries = s.orientation ? 1 : 0;
  const std::uint32_t ifd1 = 8 + 2 + 12 * ifd0_entries + 4;
  Put16(t, ifd0_entries, s.little);
  if (s.orientation) Entry(t, 0x0112, 3, s.orientation, s.little);
  Put32(t, s.thumbnail ? ifd1 : 0, s.little);
  if (s.thumbnail) {
    const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
    Put16(t, 2, s.little);
    Entry(t, 0x0201, 4, data + s.thumb_offset_shift, s.little);
    Entry(t, 0x0202, 4, static_cast<std::uint32_t>(kThumb.size()), s.little);
    Put32(t, 0, s.little);
    t += kThumb;
  }
  return t;
}

std::string Segment(std::uint8_t marker, const std::string& body) {
  std::string out = {'\xFF', static_cast<char>(marker)};
  Put16(out, static_cast<std::uint32_t>(body.size() + 2), false);
  return out + body;
}

// SOI, JFIF, EXIF, a frame header of 4000 x 3000, the scan.
std::string Jpeg(const std::string& tiff) {
  std::string sof = "\x08";
  Put16(sof, 3000, false);
  Put16(sof, 4000, false);
  sof += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return std::string("\xFF\xD8", 2) + Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         Segment(0xE1, std::string("Exif\0\0", 6) + tiff) + Segment(0xC0, sof) +
         Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "scan";
}

TEST(JpegFacts, ReadsOrientationThumbnailAndSize) {
  struct Case {
    ExifShape shape;
    int orientation;
    bool thumbnail;
  } cases[] = {
      {{true, 6, true}, 6, true},
      {{false, 8, true}, 8, true},          // big-endian (Motorola) order
      {{true, 0, true}, 1, true},           // no orientation tag
      {{true, 3, false}, 3, false},         // no second directory
      {{true, 9, true}, 1, true},           // out of range
      {{true, 1, true, 1u << 30}, 1, false},  // offset far past the block
      {{true, 1, true, 0xFFFFFFF0u}, 1, false},  // offset that wraps a 32-bit sum
      {{false, 5, true, 3}, 5, false},      // offset into the middle: not a JPEG there
  };
  for (const Case& c : cases) {
    const std::string jpeg = Jpeg(Tiff(c.shape));  // the facts point into it
    const media::JpegFacts facts = media::ReadJpegFacts(jpeg);
    SCOPED_TRACE(c.shape.orientation);
    EXPECT_TRUE(facts.is_jpeg);
    EXPECT_EQ(facts.orientation, c.orientation);
    EXPECT_EQ(facts.thumbnail, c.thumbnail ? kThumb : "");
    EXPECT_EQ(facts.width, 4000);
    EXPECT_EQ(facts.height, 3000);
  }
}

TEST(JpegFacts, NoExifOrNoJpeg) {
  const std::string no_exif = Jpeg("");
  const media::JpegFacts plain = media::ReadJpegFacts(no_exif);
  EXPECT_TRUE(plain.is_jpeg);
  EXPECT_EQ(plain.orientation, 1);
  EXPECT_TRUE(plain.thumbnail.empty());
  for (const std::string bytes : {std::string(), std::string("\x89PNG\r\n\x1A\n"),
                                  std::string("\xFF"), std::string("GIF89a")}) {
    const media::JpegFacts facts = media::ReadJpegFacts(bytes);
    EXPECT_FALSE(facts.is_jpeg);
    EXPECT_TRUE(facts.thumbnail.empty());
  }
}

// Every head of the file, cut at each byte: never a read outside it (ASan watches), and a
// thumbnail only once the whole of it is inside.
TEST(JpegFacts, CutAtEveryByte) {
  const std::string whole = Jpeg(Tiff({false, 6, true}));
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const std::string head = whole.substr(0, n);  // its own buffer, so overreads show
    const media::JpegFacts facts = media::ReadJpegFacts(head);
    if (!facts.thumbnail.empty()) {
      EXPECT_EQ(facts.thumbnail, kThumb);
      EXPECT_GE(facts.thumbnail.data(), head.data());
      EXPECT_LE(facts.thumbnail.data() + facts.thumbnail.size(), head.data() + head.size());
    }
  }
}

// Damaged tables: a directory that points at itself, counts far past the end, a segment
// length shorter than its own header.
TEST(JpegFacts, HostileTables) {
  std::string looping = "II";
  Put16(looping, 42, true);
  Put32(looping, 8, true);
  Put16(looping, 0, true);
  Put32(looping, 8, true);  // IFD1 is IFD0
  std::string huge_count = "MM";
  Put16(huge_count, 42, false);
  Put32(huge_count, 8, false);
  Put16(huge_count, 0xFFFF, false);
  const std::string tables[] = {looping, huge_count, "II*", std::string("II\x2A\x00\xFF\xFF\xFF\xFF", 8)};
  for (const std::string& tiff : tables) {
    const std::string jpeg = Jpeg(tiff);
    const media::JpegFacts facts = media::ReadJpegFacts(jpeg);
    EXPECT_EQ(facts.orientation, 1);
    EXPECT_TRUE(facts.thumbnail.empty());
  }
  const std::string short_length("\xFF\xD8\xFF\xE1\x00\x01\xFF\xC0", 8);
  EXPECT_EQ(media::ReadJpegFacts(short_length).width, 0);
}

}  // namespace
