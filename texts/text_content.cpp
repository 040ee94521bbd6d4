/*
 * Checks, trims, repairs and previews UTF-8 bytes, stepping through them one character at a time
 * with CharLength, which accepts only well-formed sequences. IsUtf8Text and ValidUtf8 treat a NUL
 * byte like a malformed one, so text that passes either holds none.
 */
#include "texts/text_content.hpp"

#include "platform/encoding.hpp"

namespace texts {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed character at `at`, or 0 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
std::size_t CharLength(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  // The lead byte alone sets the length. Bytes 0x80–0xC1 and 0xF5 and above give 0, which excludes
  // continuation bytes as leads and the overlong two-byte leads.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  // The second byte closes the remaining gaps: below 0xA0 after 0xE0 is overlong, 0xA0 and up
  // after 0xED is a surrogate, below 0x90 after 0xF0 is overlong, and 0x90 and up after 0xF4 is
  // past U+10FFFF.
  if (length == 3 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))) return 0;
  if (length == 4 && ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))) return 0;
  return length;
}

}  // namespace

bool IsUtf8Text(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = CharLength(bytes, at);
    if (length == 0 || bytes[at] == '\0') return false;
    at += length;
  }
  return true;
}

std::string_view CutUtf8(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && IsContinuation(static_cast<unsigned char>(utf8[end]))) --end;
  return utf8.substr(0, end);
}

std::string ValidUtf8(std::string_view bytes) {
  std::string valid;
  valid.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = CharLength(bytes, at);
    if (length == 0 || bytes[at] == '\0') {
      valid += "\xEF\xBF\xBD";  // U+FFFD
      // Only one byte is replaced before the scan resumes, so each byte that forms no character
      // gets its own U+FFFD.
      ++at;
      continue;
    }
    valid.append(bytes.data() + at, length);
    at += length;
  }
  return valid;
}

std::string LogPreview(std::string_view utf8, std::size_t max_chars) {
  std::string shown;
  std::size_t chars = 0, at = 0;
  for (; at < utf8.size() && chars < max_chars; ++chars) {
    std::size_t length = CharLength(utf8, at);
    if (length == 0) length = 1;  // checked before; a stray byte is only shown, as "?"
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x20 || lead == 0x7F) {
      shown += ' ';
    } else {
      shown.append(utf8.data() + at, length);
    }
    at += length;
  }
  std::string gbk = platform::FromUtf16Units(platform::ToUtf16Units(shown, platform::kUtf8CodePage),
                                             platform::kGbkCodePage);
  if (at < utf8.size()) gbk += "...";
  return gbk;
}

}  // namespace texts
