#include "platform/image_codec.hpp"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix/image_formats.hpp"

namespace platform {
namespace {

// Larger files are not read whole for a thumbnail: no photo comes near it.
constexpr std::int64_t kMaxImageFileBytes = 256LL * 1024 * 1024;

struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

bool StartsWith(std::string_view bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.compare(at, magic.size(), magic) == 0;
}

// The smallest of libjpeg-turbo's scaled sizes (eighths) whose long side still reaches
// `long_side`; the full size when even that is smaller.
tjscalingfactor PickScale(int width, int height, int long_side) {
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  tjscalingfactor best{1, 1};
  std::int64_t best_area = static_cast<std::int64_t>(width) * height;
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    const int w = TJSCALED(width, f), h = TJSCALED(height, f);
    const std::int64_t area = static_cast<std::int64_t>(w) * h;
    if ((w >= long_side || h >= long_side) && area < best_area) {
      best = f;
      best_area = area;
    }
  }
  return best;
}

// CMYK JPEGs are written as Adobe's programs write them, every channel inverted: what is
// stored is already 255 - C and 255 - K, so each colour is their product.
std::vector<std::uint8_t> RgbOfInvertedCmyk(const std::vector<std::uint8_t>& cmyk) {
  std::vector<std::uint8_t> rgb(cmyk.size() / 4 * 3);
  for (std::size_t i = 0, o = 0; i + 3 < cmyk.size(); i += 4, o += 3) {
    const unsigned k = cmyk[i + 3];
    for (int c = 0; c < 3; ++c) rgb[o + c] = static_cast<std::uint8_t>((cmyk[i + c] * k + 127) / 255);
  }
  return rgb;
}

}  // namespace

bool SendRows(const std::uint8_t* rgb, int width, int height, ImageRowSink& sink) {
  if (!sink.Begin(width, height)) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) sink.Row(rgb + stride * y);
  return true;
}

bool DecodeJpeg(std::string_view bytes, int long_side, ImageRowSink& sink) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return false;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0 ||
      width <= 0 || height <= 0)
    return false;
  const tjscalingfactor scale = PickScale(width, height, long_side);
  const int w = TJSCALED(width, scale), h = TJSCALED(height, scale);
  if (static_cast<std::int64_t>(w) * h > kMaxDecodedPixels) return false;
  // Print-shop files are CMYK (or YCCK), which the library hands over only as CMYK.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const int channels = cmyk ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels);
  // A damaged or cut file decodes what it can, as a browser shows it; only errors fail.
  if (tjDecompress2(tj.get(), data, size, pixels.data(), w, w * channels, h,
                    cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_FASTDCT) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return false;
  if (cmyk) pixels = RgbOfInvertedCmyk(pixels);
  return SendRows(pixels.data(), w, h, sink);
}

bool DecodeImageBytes(std::string_view bytes, int long_side, ImageRowSink& sink) {
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return DecodeJpeg(bytes, long_side, sink);
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return DecodePng(bytes, sink);
  if (StartsWith(bytes, "GIF8")) return DecodeGif(bytes, sink);
  if (StartsWith(bytes, "RIFF") && StartsWith(bytes, "WEBP", 8))
    return DecodeWebp(bytes, long_side, sink);
  return false;
}

bool DecodeImageFile(const std::string& path, int long_side, ImageRowSink& sink) {
  const std::int64_t size = FileSizeAt(path);
  std::string bytes;
  if (size <= 0 || size > kMaxImageFileBytes || !ReadFileBytes(path, bytes)) return false;
  return DecodeImageBytes(bytes, long_side, sink);
}

std::string EncodeJpeg(const std::uint8_t* rgb, int width, int height, int quality) {
  TjHandle tj(tjInitCompress());
  if (!tj || width <= 0 || height <= 0) return {};
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  std::string jpeg;
  if (tjCompress2(tj.get(), rgb, width, width * 3, height, TJPF_RGB, &out, &out_size,
                  TJSAMP_420, quality, TJFLAG_FASTDCT) == 0)
    jpeg.assign(reinterpret_cast<const char*>(out), out_size);
  tjFree(out);
  return jpeg;
}

}  // namespace platform
