#include "qr/terminal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr/encoder.hpp"

namespace qr {
namespace {

const std::string kStart = "\x1B[30;47m", kEnd = "\x1B[0m";
const std::string kFull = "\xE2\x96\x88", kUpper = "\xE2\x96\x80", kLower = "\xE2\x96\x84";

// The cells of one line, each a space or a three-byte half block.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  const std::string body = line.substr(kStart.size(), line.size() - kStart.size() - kEnd.size());
  for (std::size_t i = 0; i < body.size() && cells.size() < 1000;) {
    const std::size_t length = body[i] == ' ' ? 1 : 3;
    cells.push_back(body.substr(i, length));
    i += length;
  }
  return cells;
}

TEST(QrTerminal, EachLineHoldsTwoModuleRowsInHalfBlocks) {
  const std::string text = "http://192.168.1.23:3333";
  const QrMatrix m = QrEncoder().Encode(text);
  const std::vector<std::string> lines = QrTerminalLines(text);
  const int side = m.size + 8;
  ASSERT_EQ(static_cast<int>(lines.size()), (side + 1) / 2);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::string& line = lines[row];
    ASSERT_EQ(line.compare(0, kStart.size(), kStart), 0) << row;
    ASSERT_EQ(line.compare(line.size() - kEnd.size(), kEnd.size(), kEnd), 0) << row;
    const std::vector<std::string> cells = Cells(line);
    ASSERT_EQ(static_cast<int>(cells.size()), side) << row;
    for (int x = 0; x < side; ++x) {
      const int y = static_cast<int>(row) * 2 - 4;
      const bool top = m.Dark(x - 4, y), bottom = m.Dark(x - 4, y + 1);
      const std::string expected = top ? (bottom ? kFull : kUpper) : (bottom ? kLower : " ");
      ASSERT_EQ(cells[x], expected) << x << "," << row;
    }
  }
  // Quiet zone above, and the finder's top edge on the third line.
  EXPECT_EQ(Cells(lines[0]), std::vector<std::string>(side, " "));
  EXPECT_EQ(Cells(lines[2])[4], kFull);
}

TEST(QrTerminal, TooLongTextDrawsNothing) {
  EXPECT_TRUE(QrTerminalLines(std::string(kQrMaxBytes + 1, 'a')).empty());
  EXPECT_FALSE(QrTerminalLines("").empty());
}

}  // namespace
}  // namespace qr
