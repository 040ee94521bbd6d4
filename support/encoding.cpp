#include "support/encoding.hpp"

#include "platform/encoding.hpp"

namespace support {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads the (at most two) characters after a "%" the way "%x" scanning does: a hex digit,
// optionally a second one, or one digit after a leading space or sign. False when nothing
// would be converted.
bool ParseEscape(std::string_view digits, unsigned char& byte) {
  if (digits.empty()) return false;
  int first = HexValue(digits[0]);
  int second = digits.size() > 1 ? HexValue(digits[1]) : -1;
  if (first >= 0) {
    byte = static_cast<unsigned char>(second >= 0 ? first * 16 + second : first);
    return true;
  }
  bool lead_in = IsScanSpace(digits[0]) || digits[0] == '+' || digits[0] == '-';
  if (!lead_in || second < 0) return false;
  byte = static_cast<unsigned char>(digits[0] == '-' ? -second : second);
  return true;
}

std::string_view UpToNul(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

}  // namespace

std::string UrlDecode(std::string_view text, bool utf8) {
  text = UpToNul(text);
  std::string decoded;
  decoded.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char byte = 0;
    if (text[i] == '%' && ParseEscape(text.substr(i + 1, 2), byte)) {
      decoded.push_back(static_cast<char>(byte));
      i += 3;  // both characters are consumed even when only the first was a digit
    } else {
      decoded.push_back(text[i] == '+' ? ' ' : text[i]);
      i += 1;
    }
  }
  if (utf8) return Utf8ToGbk(decoded);
  return std::string(UpToNul(decoded));
}

std::string ToUtf16(std::string_view bytes, unsigned code_page) {
  const std::u16string units = platform::ToUtf16Units(bytes, code_page);
  if (units.empty()) return {};
  std::string out;
  out.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::string FromUtf16(std::string_view utf16, unsigned code_page) {
  std::u16string units;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                          static_cast<unsigned char>(utf16[i + 1]) << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return platform::FromUtf16Units(units, code_page);
}

std::string Utf8ToGbk(std::string_view utf8) {
  return platform::FromUtf16Units(platform::ToUtf16Units(utf8, kUtf8CodePage), kGbkCodePage);
}

}  // namespace support
