/*
 * Decodes PNG, GIF and WebP images held in memory into packed RGB rows for an ImageRowSink, each
 * through its own library: libpng's simplified API, giflib reading from a GifSource through
 * ReadGif, and libwebp. Each decoder checks the pixel count against kMaxDecodedPixels with
 * TooLarge before it makes a pixel buffer. Transparency becomes white: through libpng's background
 * colour, by leaving the GIF transparent index white, and by OverWhite for WebP. Only the first
 * GIF frame is decoded, and only WebP is scaled toward `long_side` here.
 */
#include "platform/posix/image_formats.hpp"

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// A pixel with `alpha` laid over white: the thumbnail is a JPEG, which has no transparency.
std::uint8_t OverWhite(std::uint8_t value, std::uint8_t alpha) {
  // The +127 rounds to nearest: value 0 at alpha 128 gives (0 + 255 * 127 + 127) / 255 = 32512 /
  // 255, which is 127.
  return static_cast<std::uint8_t>((value * alpha + 255 * (255 - alpha) + 127) / 255);
}

bool TooLarge(std::int64_t width, std::int64_t height) {
  // The product is taken in 64 bits so a claimed size cannot overflow past the limit; zero or
  // negative sides are refused too.
  return width <= 0 || height <= 0 || width * height > kMaxDecodedPixels;
}

// giflib reads through this: the bytes not yet handed over.
struct GifSource {
  std::string_view rest;
};

int ReadGif(GifFileType* gif, GifByteType* into, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // A negative request reads as zero; a short count at the end of the data is how giflib learns
  // the input ran out.
  const std::size_t n = std::min<std::size_t>(source->rest.size(), wanted < 0 ? 0 : wanted);
  std::memcpy(into, source->rest.data(), n);
  source->rest.remove_prefix(n);
  return static_cast<int>(n);
}

// Skips one extension block, noting the transparent colour of a graphics control block.
bool SkipGifExtension(GifFileType* gif, int& transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  // In a graphics control block, block[0] is its byte count, bit 0 of block[1] the transparency
  // flag and block[4] the transparent index.
  if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1))
    transparent = block[4];
  // The remaining sub-blocks must be consumed before the next record; giflib sets `block` to null
  // after the last.
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// The first frame's colour indices, rows in picture order whether or not it is interlaced.
bool ReadGifFrame(GifFileType* gif, std::vector<GifPixelType>& indices) {
  const int width = gif->Image.Width, height = gif->Image.Height;
  indices.assign(static_cast<std::size_t>(width) * height, 0);
  auto line = [&](int y) { return DGifGetLine(gif, &indices[static_cast<std::size_t>(y) * width], width); };
  if (!gif->Image.Interlace) {
    for (int y = 0; y < height; ++y)
      if (line(y) != GIF_OK) return false;
    return true;
  }
  // The four interlace passes deliver rows 0, 8, 16..., then 4, 12..., then 2, 6..., then 1, 3...;
  // each is stored at its own y.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = kStart[pass]; y < height; y += kStep[pass])
      if (line(y) != GIF_OK) return false;
  return true;
}

bool SendGifFrame(GifFileType* gif, int transparent, ImageRowSink& sink) {
  const int width = gif->Image.Width, height = gif->Image.Height;
  // A frame's own colour map wins over the screen's global one.
  const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
  std::vector<GifPixelType> indices;
  // TooLarge runs before ReadGifFrame sizes its index buffer.
  if (!map || TooLarge(width, height) || !ReadGifFrame(gif, indices)) return false;
  // Every byte starts at 255, so pixels skipped below stay white.
  std::vector<std::uint8_t> rgb(indices.size() * 3, 255);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const int index = indices[i];
    // An index past the map's colours is also left white rather than read out of range.
    if (index == transparent || index >= map->ColorCount) continue;  // white
    rgb[i * 3] = map->Colors[index].Red;
    rgb[i * 3 + 1] = map->Colors[index].Green;
    rgb[i * 3 + 2] = map->Colors[index].Blue;
  }
  return SendRows(rgb.data(), width, height, sink);
}

}  // namespace

bool DecodePng(std::string_view bytes, ImageRowSink& sink) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  // The format is set after begin_read fills in the header; RGB without alpha has libpng composite
  // onto the `white` background given to finish_read.
  image.format = PNG_FORMAT_RGB;
  if (TooLarge(image.width, image.height)) {
    // finish_read will not run on this path, so the image is freed here.
    png_image_free(&image);
    return false;
  }
  // With the RGB format set above this is 3 bytes a pixel; the row stride of 0 passed next means
  // rows packed.
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, rgb.data(), 0, nullptr)) return false;
  return SendRows(rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height), sink);
}

bool DecodeGif(std::string_view bytes, ImageRowSink& sink) {
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGif, &error);
  if (!gif) return false;
  // -1 matches no index 0 to 255, so nothing is transparent until a graphics control block names
  // an index.
  int transparent = -1;
  bool decoded = false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  while (DGifGetRecordType(gif, &type) == GIF_OK) {
    if (type == EXTENSION_RECORD_TYPE) {
      if (!SkipGifExtension(gif, transparent)) break;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      // Only the first image descriptor is decoded; the loop ends after it whether or not that
      // succeeded.
      decoded = DGifGetImageDesc(gif) == GIF_OK && SendGifFrame(gif, transparent, sink);
      break;
    } else {
      // A terminator or any other record before an image ends the loop with nothing decoded.
      break;
    }
  }
  DGifCloseFile(gif, &error);
  return decoded;
}

bool DecodeWebp(std::string_view bytes, int long_side, ImageRowSink& sink) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) return false;
  int width = config.input.width, height = config.input.height;
  const int long_now = std::max(width, height);
  // For 4000x3000 with long_side 1000, the sides become 4000 * 1000 / 4000 = 1000 and 3000 * 1000
  // / 4000 = 750; max(1) keeps a 5000x2 strip from shrinking its short side to 0.
  if (long_now > long_side) {  // libwebp scales while it decodes, smoothly
    width = std::max(1, static_cast<int>(static_cast<std::int64_t>(width) * long_side / long_now));
    height = std::max(1, static_cast<int>(static_cast<std::int64_t>(height) * long_side / long_now));
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  // The limit applies to the scaled size, so a large image that shrinks below it still decodes.
  if (TooLarge(width, height)) return false;
  // RGBA keeps alpha so each pixel can be laid over white below.
  config.output.colorspace = MODE_RGBA;
  if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK) return false;
  const WebPRGBABuffer& out = config.output.u.RGBA;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by libwebp's stride, not by width * 4.
    const std::uint8_t* from = out.rgba + static_cast<std::size_t>(out.stride) * y;
    std::uint8_t* to = &rgb[static_cast<std::size_t>(width) * 3 * y];
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) to[x * 3 + c] = OverWhite(from[x * 4 + c], from[x * 4 + 3]);
  }
  // The RGB copy is separate, so the decoder's buffer can be freed before the rows are sent.
  WebPFreeDecBuffer(&config.output);
  return SendRows(rgb.data(), width, height, sink);
}

}  // namespace platform
