#include "qr/encoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr/layout.hpp"
#include "qr/penalty.hpp"
#include "qr/reed_solomon.hpp"

namespace qr {
namespace {

TEST(QrEncoder, VersionIsTheSmallestHoldingTheBytesAtLevelM) {
  // Published level-M byte-mode capacities: 14, 26, 42, 62, 84, 106, 122, 152, 180, 213.
  const struct { std::size_t bytes; int version; } kCases[] = {
      {0, 1},    {14, 1},   {15, 2},   {26, 2},   {27, 3},    {42, 3},   {43, 4},
      {62, 4},   {63, 5},   {84, 5},   {85, 6},   {106, 6},   {107, 7},  {122, 7},
      {123, 8},  {152, 8},  {153, 9},  {180, 9},  {181, 10},  {213, 10}, {214, 11},
      {2331, 40}, {2332, 0}, {100000, 0}};
  for (const auto& c : kCases) EXPECT_EQ(QrVersionFor(c.bytes), c.version) << c.bytes;
}

TEST(QrEncoder, LayoutLeavesTheStandardNumberOfCodewords) {
  // Counted from our own drawing; a misplaced or missing function pattern changes these.
  const struct { int version, total; } kCases[] = {
      {1, 26}, {2, 44}, {6, 172}, {7, 196}, {10, 346}, {40, 3706}};
  for (const auto& c : kCases) EXPECT_EQ(QrTotalCodewords(c.version), c.total) << c.version;
  EXPECT_EQ(QrTotalCodewords(0), 0);
  EXPECT_EQ(QrTotalCodewords(41), 0);
}

TEST(QrEncoder, FormatAndVersionInformationMatchTheStandardTables) {
  const unsigned kFormatM[8] = {0b101010000010010, 0b101000100100101, 0b101111001111100,
                                0b101101101001011, 0b100010111111001, 0b100000011001110,
                                0b100111110010111, 0b100101010100000};
  for (int mask = 0; mask < 8; ++mask) EXPECT_EQ(QrFormatBits(mask), kFormatM[mask]) << mask;
  EXPECT_EQ(QrVersionBits(7), 0x07C94u);
  EXPECT_EQ(QrVersionBits(8), 0x085BCu);
  EXPECT_EQ(QrVersionBits(40), 0x28C69u);
}

TEST(QrEncoder, AlignmentCentresMatchTheStandardTable) {
  EXPECT_TRUE(QrAlignmentCentres(1).empty());
  EXPECT_EQ(QrAlignmentCentres(2), (std::vector<int>{6, 18}));
  EXPECT_EQ(QrAlignmentCentres(7), (std::vector<int>{6, 22, 38}));
  EXPECT_EQ(QrAlignmentCentres(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
  EXPECT_EQ(QrAlignmentCentres(36), (std::vector<int>{6, 24, 50, 76, 102, 128, 154}));
  EXPECT_EQ(QrAlignmentCentres(40), (std::vector<int>{6, 30, 58, 86, 114, 142, 170}));
}

TEST(QrEncoder, ReedSolomonMatchesAWorkedExample) {
  // "HELLO WORLD" at 1-M: the 16 data codewords and their 10 error-correction codewords.
  const std::vector<std::uint8_t> data = {32,  91, 11,  120, 209, 114, 220, 77,
                                          67,  64, 236, 17,  236, 17,  236, 17};
  const std::vector<std::uint8_t> ecc = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
  EXPECT_EQ(ReedSolomonRemainder(data, 10), ecc);
  EXPECT_EQ(GaloisMultiply(0x80, 2), 0x1D);  // x^8 reduces to x^4 + x^3 + x^2 + 1
}

TEST(QrEncoder, SymbolHasItsFixedPatternsAndIsDeterministic) {
  const QrEncoder encoder;
  for (const std::string& text : {std::string("http://192.168.1.23:3333"), std::string(150, 'y')}) {
    const QrMatrix m = encoder.Encode(text);
    ASSERT_EQ(m.size, m.version * 4 + 17);
    EXPECT_EQ(m.modules, encoder.Encode(text).modules);
    const int far = m.size - 7;
    for (int i = 0; i < 7; ++i) {  // outer ring of the three finders
      for (const auto& [x, y] : {std::pair{i, 0}, {0, i}, {far + i, 0}, {0, far + i}}) {
        EXPECT_TRUE(m.Dark(x, y)) << x << "," << y;
      }
    }
    for (int i = 8; i < m.size - 8; ++i) EXPECT_EQ(m.Dark(i, 6), i % 2 == 0) << i;
    EXPECT_TRUE(m.Dark(8, m.size - 8));
    EXPECT_FALSE(m.Dark(-1, 0));
    EXPECT_FALSE(m.Dark(0, m.size));
  }
}

TEST(QrEncoder, ChosenMaskHasTheLowestPenalty) {
  const QrEncoder encoder;
  const std::string text = "http://10.0.0.1:3333";
  const QrMatrix chosen = encoder.Encode(text);
  for (int mask = 0; mask < 8; ++mask) {
    const QrMatrix other = encoder.EncodeWithMask(text, mask);
    EXPECT_LE(QrPenalty(chosen), QrPenalty(other)) << mask;
    if (mask == chosen.mask) EXPECT_EQ(other.modules, chosen.modules);
  }
}

TEST(QrEncoder, TooLongOrBadInputGivesNoSymbol) {
  const QrEncoder encoder;
  EXPECT_EQ(encoder.Encode(std::string(kQrMaxBytes + 1, 'a')).size, 0);
  EXPECT_EQ(encoder.Encode(std::string(kQrMaxBytes, 'a')).size, 177);
  EXPECT_EQ(encoder.EncodeWithMask("a", 8).size, 0);
  EXPECT_EQ(encoder.EncodeWithMask("a", -1).size, 0);
  // A text ends at its first NUL.
  EXPECT_EQ(encoder.EncodeText(std::string("abc\0def", 7)).modules, encoder.Encode("abc").modules);
}

// Penalties worked by hand for small matrices.
QrMatrix MatrixOf(int size, const std::vector<std::pair<int, int>>& dark) {
  QrMatrix m;
  m.size = size;
  m.modules.assign(size * size, 0);
  for (const auto& [x, y] : dark) m.modules[y * size + x] = 1;
  return m;
}

TEST(QrEncoder, PenaltyScoresHandWorkedMatrices) {
  // All light 21x21: runs 2 * 21 * (3 + 16), blocks 20 * 20 * 3, balance 10 steps * 10.
  EXPECT_EQ(QrPenalty(MatrixOf(21, {})), 798 + 1200 + 100);
  std::vector<std::pair<int, int>> board;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) {
      if ((x + y) % 2 == 0) board.push_back({x, y});
    }
  }
  EXPECT_EQ(QrPenalty(MatrixOf(21, board)), 0);
  // 15x15, row 0 = 0000 1011101 0000: one finder-like pattern (40); runs: 14 rows of 15
  // (14 * 13) and columns of 14 or 15 (5 * 12 + 10 * 13); 188 light 2x2 blocks (564);
  // 5 dark of 225 is 9 whole steps from half (90).
  const QrMatrix finder_like = MatrixOf(15, {{4, 0}, {6, 0}, {7, 0}, {8, 0}, {10, 0}});
  EXPECT_EQ(QrPenalty(finder_like), 40 + 182 + 190 + 564 + 90);
}

}  // namespace
}  // namespace qr
