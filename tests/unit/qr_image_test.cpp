#include "qr/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qr/encoder.hpp"
#include "support/file_system.hpp"

namespace qr {
namespace {

std::uint32_t Le(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// True when the pixel at (x, y), counted from the top left, is black; rows are bottom-up.
bool BlackAt(const std::string& bmp, int x, int y) {
  const int width = static_cast<int>(Le(bmp, 18, 4)), height = static_cast<int>(Le(bmp, 22, 4));
  const std::size_t row_bytes = (width * 3 + 3) / 4 * 4;
  const std::size_t at = 54 + (height - 1 - y) * row_bytes + x * 3;
  return bmp[at] == 0 && bmp[at + 1] == 0 && bmp[at + 2] == 0;
}

TEST(QrImage, BitmapHeadersDescribeA24BitImageOfTheAskedSize) {
  const struct { int width, height; std::size_t row_bytes; } kCases[] = {
      {300, 300, 900}, {301, 250, 904}, {250, 301, 752}, {333, 333, 1000}};
  for (const auto& c : kCases) {
    const std::string bmp = QrBitmap("http://192.168.1.23:3333", c.width, c.height);
    ASSERT_EQ(bmp.size(), 54 + c.row_bytes * c.height) << c.width << "x" << c.height;
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le(bmp, 2, 4), bmp.size());
    EXPECT_EQ(Le(bmp, 10, 4), 54u);
    EXPECT_EQ(Le(bmp, 14, 4), 40u);
    EXPECT_EQ(Le(bmp, 18, 4), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(Le(bmp, 22, 4), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(Le(bmp, 26, 2), 1u);
    EXPECT_EQ(Le(bmp, 28, 2), 24u);
    EXPECT_EQ(Le(bmp, 30, 4), 0u);
  }
}

TEST(QrImage, ModulesAreWholePixelsCentredInsideTheQuietZone) {
  // Version 2 is 25 modules, 33 with the quiet zone: 9 pixels each in 300, 1 pixel margin.
  const std::string text = "http://192.168.1.23:3333";
  ASSERT_EQ(QrEncoder().Encode(text).version, 2);
  const std::string bmp = QrBitmap(text, 300, 300);
  const int first = 1 + 4 * 9, last = first + 25 * 9 - 1;
  EXPECT_FALSE(BlackAt(bmp, first - 1, first));
  EXPECT_FALSE(BlackAt(bmp, first, first - 1));
  EXPECT_TRUE(BlackAt(bmp, first, first));          // finder corners
  EXPECT_TRUE(BlackAt(bmp, last, first));
  EXPECT_TRUE(BlackAt(bmp, first, last));
  EXPECT_FALSE(BlackAt(bmp, last, last + 1));
  EXPECT_FALSE(BlackAt(bmp, last + 1, first));
  EXPECT_FALSE(BlackAt(bmp, 299, 299));
  EXPECT_FALSE(BlackAt(bmp, first + 9, first + 9));  // the finder's light ring
  EXPECT_TRUE(BlackAt(bmp, first + 8, first + 8));
}

TEST(QrImage, NoImageWhenTextOrSizeCannotMakeOne) {
  const std::string url = "http://192.168.1.23:3333";
  const struct { std::string text; int width, height; } kCases[] = {
      {url, 0, 300},  {url, 300, -1},   {url, 32, 300},  // 33 modules need 33 pixels
      {url, 4097, 4097}, {std::string(kQrMaxBytes + 1, 'a'), 300, 300}};
  for (const auto& c : kCases) {
    EXPECT_TRUE(QrBitmap(c.text, c.width, c.height).empty()) << c.width << "x" << c.height;
  }
  EXPECT_FALSE(QrBitmap(url, 33, 33).empty());
  EXPECT_FALSE(QrBitmap("", 300, 300).empty());
}

TEST(QrImage, MakeQrImageSavesBesideTheProgramAndOverwrites) {
  const std::string path = support::RunDirectory() + support::kPathSeparator + "qrCode.jpg";
  const std::string first = MakeQrImage("http://192.168.1.23:3333", 300, 300);
  EXPECT_EQ(first, QrBitmap("http://192.168.1.23:3333", 300, 300));
  EXPECT_EQ(support::ReadWholeFile(path), first);
  const std::string second = MakeQrImage("http://10.0.0.7:8080", 300, 300);
  EXPECT_NE(second, first);
  EXPECT_EQ(support::ReadWholeFile(path), second);
  // No image for the size: the file is emptied rather than left showing the old code.
  EXPECT_TRUE(MakeQrImage("http://10.0.0.7:8080", 10, 10).empty());
  EXPECT_TRUE(support::ReadWholeFile(path).empty());
  support::RemoveFile(path);
}

}  // namespace
}  // namespace qr
