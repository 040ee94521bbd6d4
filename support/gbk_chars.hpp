#pragma once
#include <cstddef>
#include <string_view>

namespace support {

/// Bytes of the GBK character starting at `pos`: 2 for a lead byte (0x81-0xFE) with a byte
/// after it, else 1. Walking by it keeps a trail byte such as 0x5C ("\") from being read
/// as a character of its own.
inline std::size_t GbkCharLength(std::string_view text, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  return lead >= 0x81 && lead <= 0xFE && pos + 1 < text.size() ? 2 : 1;
}

/// Number of GBK characters in `text`.
inline std::size_t GbkCharCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) ++count;
  return count;
}

/// True when the last GBK character of `text` is the single byte `c`.
inline bool GbkEndsWith(std::string_view text, char c) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) last = i;
  return !text.empty() && last == text.size() - 1 && text[last] == c;
}

}  // namespace support
