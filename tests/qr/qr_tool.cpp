// Test tool: writes the QR bitmap of a text to a file and prints the terminal drawing, so
// tests/qr/check_qr.sh can hand both to a real decoder.
// Usage: qr_tool TEXT OUTPUT.bmp [WIDTH [HEIGHT]]   (300 x 300 by default)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qr/image.hpp"
#include "qr/terminal.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qr_tool TEXT OUTPUT.bmp [WIDTH [HEIGHT]]\n");
    return 2;
  }
  const int width = argc > 3 ? std::atoi(argv[3]) : 300;
  const int height = argc > 4 ? std::atoi(argv[4]) : width;
  const std::string bitmap = qr::QrBitmap(argv[1], width, height);
  if (bitmap.empty()) {
    std::fprintf(stderr, "no image for this text and size\n");
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(bitmap.data(), static_cast<std::streamsize>(bitmap.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  for (const std::string& line : qr::QrTerminalLines(argv[1])) std::printf("%s\n", line.c_str());
  return 0;
}
