#include "qr/terminal.hpp"

#include "qr/encoder.hpp"

namespace qr {
namespace {

// Byte escapes on purpose: narrow literals are compiled to GBK, and terminals want UTF-8.
constexpr const char* kUpperHalf = "\xE2\x96\x80";  // U+2580
constexpr const char* kLowerHalf = "\xE2\x96\x84";  // U+2584
constexpr const char* kFullBlock = "\xE2\x96\x88";  // U+2588
constexpr const char* kBlackOnWhite = "\x1B[30;47m";
constexpr const char* kResetColours = "\x1B[0m";

const char* Cell(bool top_dark, bool bottom_dark) {
  if (top_dark) return bottom_dark ? kFullBlock : kUpperHalf;
  return bottom_dark ? kLowerHalf : " ";
}

}  // namespace

std::vector<std::string> QrTerminalLines(const std::string& text) {
  const QrMatrix symbol = QrEncoder().EncodeText(text);
  if (symbol.size == 0) return {};
  const int first = -kQrQuietZone, end = symbol.size + kQrQuietZone;
  std::vector<std::string> lines;
  // The row count is odd: the last line's lower half is light, one more row of quiet zone.
  for (int y = first; y < end; y += 2) {
    std::string line = kBlackOnWhite;
    for (int x = first; x < end; ++x) line += Cell(symbol.Dark(x, y), symbol.Dark(x, y + 1));
    line += kResetColours;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace qr
