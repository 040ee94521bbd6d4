// CRC-32 slicing by 16: sixteen tables let each round fold 16 input bytes with independent
// lookups, several times the speed of the byte-at-a-time table.
#include <array>
#include <cstring>

#include "platform/checksum.hpp"

namespace platform {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

// t[0][i] is the CRC of byte i alone, after eight shift-and-xor steps. t[k][i] carries t[k-1][i]
// through one more zero byte. So t[k] gives a byte's effect when k more bytes follow it in the
// block.
Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

const Tables& CrcTables() {
  // A function-local static: the tables are built once, on first use, and C++ makes that first
  // build thread safe.
  static const Tables tables = MakeTables();
  return tables;
}

std::uint32_t LoadLittle(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size) {
  const Tables& t = CrcTables();
  const auto* p = static_cast<const unsigned char*>(data);
  // The register is kept inverted, so passing 0 begins with all ones, and the final ~ gives back a
  // result that a later call can pass in to continue.
  std::uint32_t c = ~crc;
  while (size >= 16) {
    // Only the first word is xored with the register, because the register holds four bytes. Its
    // first byte has 15 bytes after it in the block, so it uses t[15]; the block's last byte uses
    // t[0].
    const std::uint32_t a = LoadLittle(p) ^ c, b = LoadLittle(p + 4), d = LoadLittle(p + 8),
                        e = LoadLittle(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    size -= 16;
  }
  while (size-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace platform
