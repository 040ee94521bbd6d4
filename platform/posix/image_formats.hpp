#pragma once
#include <cstdint>
#include <string_view>

#include "platform/image_codec.hpp"

// The decoders of platform/posix/image_codec.cpp, one a format, each over an image in
// memory. They share the limits below and hand their rows to an ImageRowSink.

namespace platform {

/// The most pixels one decode may hold at once (3 bytes each): a hostile image that claims
/// a vast size is refused before its buffer is made.
constexpr std::int64_t kMaxDecodedPixels = 40LL * 1000 * 1000;

bool DecodeJpeg(std::string_view bytes, int long_side, ImageRowSink& sink);
bool DecodePng(std::string_view bytes, ImageRowSink& sink);
bool DecodeGif(std::string_view bytes, ImageRowSink& sink);
bool DecodeWebp(std::string_view bytes, int long_side, ImageRowSink& sink);

/// Hands `height` rows of `width` RGB pixels, packed, to `sink`; false when it refuses.
bool SendRows(const std::uint8_t* rgb, int width, int height, ImageRowSink& sink);

}  // namespace platform
