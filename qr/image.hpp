#pragma once
#include <string>

namespace qr {

/// A 24-bit Windows BMP of exactly `width` x `height` pixels: the level-M QR symbol of
/// `text` (up to its first NUL), black on white with a four-module quiet zone, each module
/// an integer number of pixels, centred. Empty when the text is too long for a symbol, or
/// the size is not in 1..kMaxQrImageSide or too small for one pixel per module.
std::string QrBitmap(const std::string& text, int width, int height);

/// Largest width or height QrBitmap draws; keeps a bad size from asking for gigabytes.
constexpr int kMaxQrImageSide = 4096;

/// Saves QrBitmap(text, width, height) as RunDirectory/qrCode.jpg (BMP data despite the
/// name), replacing an earlier one, and returns the file's bytes as read back; empty when
/// it cannot be read. Runs on the window thread.
std::string MakeQrImage(const std::string& text, int width, int height);

}  // namespace qr
