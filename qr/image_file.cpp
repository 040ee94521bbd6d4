#include "qr/image.hpp"

#include "support/file_system.hpp"

namespace qr {

std::string MakeQrImage(const std::string& text, int width, int height) {
  // The name ends in .jpg, but the bytes are BMP, as the picture box expects them.
  std::string path = support::RunDirectory() + support::kPathSeparator + "qrCode.jpg";
  support::WriteWholeFile(path, QrBitmap(text, width, height));
  return support::ReadWholeFile(path);
}

}  // namespace qr
