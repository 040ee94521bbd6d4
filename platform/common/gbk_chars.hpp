#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// The byte rules of GBK text, each written once. Three lead-byte bounds exist on purpose; each
// name says whose rule it is.

/// GBK's own lead bytes, 0x81-0xFE: the pairs code page 936 defines.
inline bool IsGbkLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

/// The request searches' rule: any byte with the high bit set starts a two-byte character, so
/// a match never starts on the byte after it, even where the pair is not valid GBK.
inline bool IsSearchLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

/// The profile reader's rule: 0x80 (the euro sign in code page 936) stands alone and every
/// byte above it takes the next byte along, 0xFF too, so a stray high byte never exposes the
/// byte after it as a "]" or "=".
inline bool IsProfileLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x81; }

/// ASCII letters to lower case; every other byte, GBK bytes included, unchanged.
inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Bytes of the GBK character starting at `pos`: 2 for a lead byte (0x81-0xFE) with a byte
/// after it, else 1. Walking by it keeps a trail byte such as 0x5C ("\") from being read
/// as a character of its own.
inline std::size_t GbkCharLength(std::string_view text, std::size_t pos) {
  return IsGbkLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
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

}  // namespace platform
