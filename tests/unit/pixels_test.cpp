#include "media/pixels.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/image_codec.hpp"

namespace {

// A w x h image whose every pixel tells where it is: R = x, G = y, B = 7.
media::Pixels Numbered(int w, int h) {
  media::Pixels p;
  p.width = w, p.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.rgb.insert(p.rgb.end(), {std::uint8_t(x), std::uint8_t(y), 7});
  return p;
}

media::Pixels Shrunk(const media::Pixels& in, int long_side) {
  media::Shrinker shrinker(long_side);
  EXPECT_TRUE(shrinker.Begin(in.width, in.height));
  for (int y = 0; y < in.height; ++y) shrinker.Row(&in.rgb[static_cast<std::size_t>(y) * in.width * 3]);
  return shrinker.Take();
}

TEST(Shrinker, AveragesDownKeepingTheShape) {
  struct Case {
    int w, h, long_side, out_w, out_h;
  } cases[] = {
      {200, 100, 50, 50, 25}, {100, 200, 50, 25, 50}, {40, 30, 320, 40, 30},  // small: kept
      {101, 3, 10, 10, 1},
  };
  for (const Case& c : cases) {
    const media::Pixels out = Shrunk(Numbered(c.w, c.h), c.long_side);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    ASSERT_EQ(out.rgb.size(), static_cast<std::size_t>(c.out_w) * c.out_h * 3);
    EXPECT_EQ(out.rgb[2], 7);
  }
  // 200 -> 50: each output pixel is the mean of a 4 x 4 block; x 0..3 averages to 1.5 -> 2.
  const media::Pixels out = Shrunk(Numbered(200, 100), 50);
  EXPECT_EQ(out.rgb[0], 2);
  EXPECT_EQ(out.rgb[(10 * 50 + 10) * 3], 42);      // x 40..43
  EXPECT_EQ(out.rgb[(10 * 50 + 10) * 3 + 1], 42);  // y 40..43
}

TEST(Shrinker, NothingBeforeTheLastRow) {
  media::Shrinker shrinker(10);
  ASSERT_TRUE(shrinker.Begin(20, 20));
  const std::string row(60, '\x10');
  shrinker.Row(reinterpret_cast<const std::uint8_t*>(row.data()));
  EXPECT_EQ(shrinker.Take().width, 0);
  EXPECT_FALSE(media::Shrinker(10).Begin(0, 5));
}

// Where the stored top-left pixel (0, 0) and top-right (w-1, 0) end up for each EXIF
// orientation of a 3 x 2 image.
TEST(Oriented, EachOrientation) {
  struct Case {
    int orientation, w, h;
    int tl_x, tl_y;  // place of the stored (0, 0)
    int tr_x, tr_y;  // place of the stored (2, 0)
  } cases[] = {
      {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
      {5, 2, 3, 0, 0, 0, 2}, {6, 2, 3, 1, 0, 1, 2}, {7, 2, 3, 1, 2, 1, 0}, {8, 2, 3, 0, 2, 0, 0},
      {0, 3, 2, 0, 0, 2, 0}, {9, 3, 2, 0, 0, 2, 0},
  };
  const media::Pixels stored = Numbered(3, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const media::Pixels out = media::Oriented(stored, c.orientation);
    ASSERT_EQ(out.width, c.w);
    ASSERT_EQ(out.height, c.h);
    auto at = [&](int x, int y) { return &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3]; };
    EXPECT_EQ(at(c.tl_x, c.tl_y)[0], 0);
    EXPECT_EQ(at(c.tl_x, c.tl_y)[1], 0);
    EXPECT_EQ(at(c.tr_x, c.tr_y)[0], 2);
    EXPECT_EQ(at(c.tr_x, c.tr_y)[1], 0);
  }
}

// The system's encoder and decoder agree: a JPEG made here decodes to its size and colours,
// also through the scaled path.
TEST(ImageCodec, JpegRoundTrip) {
  media::Pixels image;
  image.width = 64, image.height = 48;
  for (int i = 0; i < 64 * 48; ++i) image.rgb.insert(image.rgb.end(), {200, 40, 90});
  const std::string jpeg = platform::EncodeJpeg(image.rgb.data(), 64, 48, 85);
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  for (int long_side : {64, 16}) {
    media::Shrinker shrinker(long_side);
    ASSERT_TRUE(platform::DecodeImageBytes(jpeg, long_side, shrinker));
    const media::Pixels out = shrinker.Take();
    EXPECT_EQ(out.width, long_side);
    EXPECT_EQ(out.height, long_side * 3 / 4);
    EXPECT_NEAR(out.rgb[0], 200, 8);
    EXPECT_NEAR(out.rgb[1], 40, 8);
    EXPECT_NEAR(out.rgb[2], 90, 8);
  }
  media::Shrinker shrinker(64);
  EXPECT_FALSE(platform::DecodeImageBytes("not an image at all", 64, shrinker));
  EXPECT_FALSE(platform::DecodeImageBytes(jpeg.substr(0, 20), 64, shrinker));
}

}  // namespace
