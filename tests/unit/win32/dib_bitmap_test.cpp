#include "platform/win32/window_view.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The QR picture's BMP bytes: good files give a bitmap of their size; every cut and every
// field that does not add up gives none, and never a read past the bytes.

namespace {

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// A bottom-up BMP of `width` x `height` at `bits` per pixel, with a grey palette if needed.
std::string Bmp(int width, int height, int bits) {
  std::uint32_t palette = bits <= 8 ? (1u << bits) * 4 : 0;
  std::uint32_t stride = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
  std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
  std::string bytes(54 + palette + stride * rows, '\x5A');
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(bytes, 2, static_cast<std::uint32_t>(bytes.size()));
  Put32(bytes, 6, 0);
  Put32(bytes, 10, 54 + palette);
  Put32(bytes, 14, 40);
  Put32(bytes, 18, static_cast<std::uint32_t>(width));
  Put32(bytes, 22, static_cast<std::uint32_t>(height));
  bytes[26] = 1;
  bytes[27] = 0;
  bytes[28] = static_cast<char>(bits);
  bytes[29] = 0;
  for (std::size_t at = 30; at < 54; at += 4) Put32(bytes, at, 0);
  return bytes;
}

SIZE SizeOf(HBITMAP bitmap) {
  BITMAP info = {};
  GetObjectW(bitmap, sizeof(info), &info);
  return {info.bmWidth, info.bmHeight};
}

TEST(BitmapFromBmpBytes, GoodFilesGiveABitmapOfTheirSize) {
  const struct { int width, height, bits; } cases[] = {
      {300, 300, 24}, {300, 300, 1}, {33, 17, 8}, {5, -7, 32}, {1, 1, 4}};
  for (const auto& c : cases) {
    HBITMAP bitmap = platform::win32::BitmapFromBmpBytes(Bmp(c.width, c.height, c.bits));
    ASSERT_NE(bitmap, nullptr) << c.width << "x" << c.height << "@" << c.bits;
    SIZE size = SizeOf(bitmap);
    EXPECT_EQ(size.cx, c.width);
    EXPECT_EQ(size.cy, c.height < 0 ? -c.height : c.height);
    DeleteObject(bitmap);
  }
}

TEST(BitmapFromBmpBytes, EveryCutOfAFileGivesNone) {
  std::string whole = Bmp(21, 21, 24);
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EXPECT_EQ(platform::win32::BitmapFromBmpBytes(whole.substr(0, length)), nullptr) << length;
  }
}

TEST(BitmapFromBmpBytes, FieldsThatDoNotAddUpGiveNone) {
  const struct { std::size_t at; std::uint32_t value; } cases[] = {
      {10, 0xFFFFFFF0u},  // pixels beyond the end
      {10, 20},           // pixels inside the header
      {14, 12},           // header too small
      {14, 0x7FFFFFFFu},  // header beyond the end
      {18, 0},            // no width
      {18, 0x80000000u},  // negative width
      {18, 1000},         // too wide for the bytes
      {18, 100000},       // wider than any screen
      {22, 0},            // no height
      {22, 0x80000000u},  // most negative height
      {30, 1},            // run-length compressed
  };
  for (const auto& c : cases) {
    std::string bytes = Bmp(21, 21, 24);
    Put32(bytes, c.at, c.value);
    EXPECT_EQ(platform::win32::BitmapFromBmpBytes(bytes), nullptr) << c.at << "=" << c.value;
  }
  std::string odd_depth = Bmp(21, 21, 24);
  odd_depth[28] = 7;
  EXPECT_EQ(platform::win32::BitmapFromBmpBytes(odd_depth), nullptr);
  std::string not_bmp = Bmp(21, 21, 24);
  not_bmp[0] = 'X';
  EXPECT_EQ(platform::win32::BitmapFromBmpBytes(not_bmp), nullptr);
}

}  // namespace
