/*
 * Encodes bytes as a QR symbol in byte mode at level M. It picks the smallest version whose data
 * capacity holds the bytes and writes mode, count, data, terminator and pad bytes. It splits the
 * result into blocks, each with Reed-Solomon error correction, and interleaves them. The codewords
 * are then placed on a canvas that already carries the function patterns. Encode tries all eight
 * masks and keeps the one with the lowest penalty. Total codewords per version come from counting
 * the layout's data modules, and data codewords are that total minus the level-M error-correction
 * tables.
 */
#include "qr/encoder.hpp"

#include <array>

#include "qr/layout.hpp"
#include "qr/penalty.hpp"
#include "qr/reed_solomon.hpp"

namespace qr {
namespace {

constexpr int kMaxVersion = 40;

// Level M, by version (index 0 unused): error-correction codewords per block, and blocks.
constexpr std::array<int, kMaxVersion + 1> kEccPerBlock = {
    0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, kMaxVersion + 1> kBlockCount = {
    0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

constexpr unsigned kByteModeIndicator = 0x4;
constexpr std::uint8_t kPadBytes[2] = {0xEC, 0x11};

// Versions 1 to 9 use an 8-bit byte count and versions 10 and up use a 16-bit one, which
// QrVersionFor subtracts from capacity.
int CountBits(int version) { return version <= 9 ? 8 : 16; }

int DataCodewords(int version) {
  return QrTotalCodewords(version) - kEccPerBlock[version] * kBlockCount[version];
}

class BitWriter {
 public:
  // Writes the high bit first and opens a zeroed byte at each byte boundary, so any bits left
  // unwritten stay zero.
  void Put(unsigned value, int bit_count) {
    for (int i = bit_count - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  std::size_t bits() const { return bits_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// Mode, count, the bytes, a terminator of up to four zeros, then alternating pad bytes.
std::vector<std::uint8_t> DataStream(std::string_view bytes, int version) {
  const std::size_t capacity_bits = static_cast<std::size_t>(DataCodewords(version)) * 8;
  BitWriter writer;
  writer.Put(kByteModeIndicator, 4);
  writer.Put(static_cast<unsigned>(bytes.size()), CountBits(version));
  for (char c : bytes) writer.Put(static_cast<unsigned char>(c), 8);
  // QrVersionFor keeps room for the mode and count, so room is never negative; the terminator is
  // shortened when fewer than four bits remain.
  const std::size_t room = capacity_bits - writer.bits();
  writer.Put(0, static_cast<int>(room < 4 ? room : 4));
  std::vector<std::uint8_t>& data = writer.bytes();  // the partial last byte is zero-filled
  for (std::size_t i = 0; data.size() < capacity_bits / 8; ++i) data.push_back(kPadBytes[i % 2]);
  return data;
}

// Splits the data into blocks (the later ones one codeword longer when it does not divide),
// adds each block's error correction, and interleaves codeword by codeword.
std::vector<std::uint8_t> InterleavedCodewords(const std::vector<std::uint8_t>& data,
                                               int version) {
  const int blocks = kBlockCount[version], ecc = kEccPerBlock[version];
  // For example, 182 data codewords in 5 blocks give short_length 36 and long_blocks 2, so blocks
  // 3 and 4 take 37 each.
  const int short_length = static_cast<int>(data.size()) / blocks;
  const int long_blocks = static_cast<int>(data.size()) % blocks;
  std::vector<std::vector<std::uint8_t>> data_blocks, ecc_blocks;
  std::size_t offset = 0;
  for (int b = 0; b < blocks; ++b) {
    const int length = short_length + (b >= blocks - long_blocks ? 1 : 0);
    data_blocks.emplace_back(data.begin() + offset, data.begin() + offset + length);
    ecc_blocks.push_back(ReedSolomonRemainder(data_blocks.back(), ecc));
    offset += length;
  }
  std::vector<std::uint8_t> out;
  // The loop runs to short_length inclusive so that the long blocks' last codeword is also taken;
  // shorter blocks are skipped at that index.
  for (int i = 0; i <= short_length; ++i) {
    for (const auto& block : data_blocks) {
      if (i < static_cast<int>(block.size())) out.push_back(block[i]);
    }
  }
  for (int i = 0; i < ecc; ++i) {
    for (const auto& block : ecc_blocks) out.push_back(block[i]);
  }
  return out;
}

QrCanvas FilledCanvas(std::string_view bytes, int version) {
  QrCanvas canvas = DrawFunctionPatterns(version);
  PlaceCodewords(InterleavedCodewords(DataStream(bytes, version), version), canvas);
  return canvas;
}

}  // namespace

int QrTotalCodewords(int version) {
  // Counted from the layout itself once, so the table cannot disagree with the drawing.
  static const std::array<int, kMaxVersion + 1> kTotals = [] {
    std::array<int, kMaxVersion + 1> totals{};
    for (int v = 1; v <= kMaxVersion; ++v) totals[v] = DataModuleCount(DrawFunctionPatterns(v)) / 8;
    return totals;
  }();
  // A version outside 1..40 gives 0.
  return version >= 1 && version <= kMaxVersion ? kTotals[version] : 0;
}

int QrVersionFor(std::size_t byte_count) {
  for (int v = 1; v <= kMaxVersion; ++v) {
    // Room left after the 4-bit mode and the count, in whole bytes. For example, 16 data codewords
    // at version 1 give (128 - 4 - 8) / 8 = 14 bytes.
    const std::size_t capacity = (DataCodewords(v) * 8 - 4 - CountBits(v)) / 8;
    if (byte_count <= capacity) return v;
  }
  return 0;
}

QrMatrix QrEncoder::Encode(std::string_view bytes) const {
  const int version = QrVersionFor(bytes.size());
  if (version == 0) return {};
  const QrCanvas canvas = FilledCanvas(bytes, version);
  QrMatrix best;
  int best_score = 0;
  for (int mask = 0; mask < 8; ++mask) {
    QrMatrix candidate = MaskedSymbol(canvas, mask);
    const int score = QrPenalty(candidate);
    // Mask 0 always seeds the best; later masks win only with a strictly lower score, so a tie
    // keeps the lower mask number.
    if (mask == 0 || score < best_score) {
      best = std::move(candidate);
      best_score = score;
    }
  }
  return best;
}

QrMatrix QrEncoder::EncodeText(std::string_view text) const {
  // With no NUL, find returns npos and substr keeps the whole text.
  return Encode(text.substr(0, text.find('\0')));
}

QrMatrix QrEncoder::EncodeWithMask(std::string_view bytes, int mask) const {
  const int version = QrVersionFor(bytes.size());
  // An invalid mask gives an empty matrix, as do bytes too long for any version.
  if (version == 0 || mask < 0 || mask > 7) return {};
  return MaskedSymbol(FilledCanvas(bytes, version), mask);
}

}  // namespace qr
