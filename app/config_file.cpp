/*
 * Reads the program's INI values, whitelist lines and port and switch texts. ProfileText first
 * turns the file's bytes into GBK text, and every later scan steps with CharLength so that trail
 * bytes are never mistaken for ASCII. ReadProfileString walks the lines for the section and key,
 * then trims, unquotes and limits the value. ParsePortText and ParseSwitch map full-width forms
 * through HalfWidth before they read a value.
 */
#include "app/config_file.hpp"

#include <climits>

#include "support/encoding.hpp"
#include "support/gbk_chars.hpp"

namespace app {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Length of the character at `i`: GBK lead bytes take their trail byte along, so an ASCII
// byte inside a two-byte character (a trail of 0x5D is "]") is never taken for itself.
std::size_t CharLength(std::string_view text, std::size_t i) {
  // At the last byte a lead byte counts alone, so no scan reads past the end.
  return support::IsProfileLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::size_t FindChar(std::string_view text, char wanted) {
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (text[i] == wanted) return i;
  }
  return std::string_view::npos;
}


// Only single-byte ASCII letters fold; two-byte characters compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t length = CharLength(a, i);
    // The character's length comes from `a` only; the equal sizes checked above keep `b`'s index
    // in range.
    if (length == 2 ? a.substr(i, 2) != b.substr(i, 2) : support::FoldAscii(a[i]) != support::FoldAscii(b[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2
                    : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    // The check on i + extra rejects a sequence cut off by the end of the text. Leads 0xC0, 0xC1
    // and 0xF5 and above give -1 here.
    if (extra < 0 || i + extra >= text.size()) return false;
    // The lead keeps 5, 4 or 3 payload bits. For example, E4 B8 AD builds 0x4E2D, while the
    // overlong E0 80 80 builds 0, below 0x800, and fails.
    unsigned code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const unsigned kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

bool HasNonAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The file as GBK text up to its first NUL.
std::string ProfileText(std::string_view bytes) {
  if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
    return support::FromUtf16(bytes.substr(kUtf16LeBom.size()), support::kGbkCodePage);
  }
  const bool bom = bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom;
  if (bom) bytes.remove_prefix(kUtf8Bom.size());
  bytes = bytes.substr(0, bytes.find('\0'));
  // Text without a BOM is taken as UTF-8 only when it has non-ASCII bytes and all of it is valid
  // UTF-8. Pure ASCII is the same in both encodings and passes unchanged.
  if (bom || (HasNonAscii(bytes) && IsUtf8(bytes))) return support::Utf8ToGbk(bytes);
  return std::string(bytes);
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    // Both ends must hold the same quote character; "a' keeps its quotes.
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Cuts at kProfileValueLimit without splitting a two-byte character.
std::string_view Limited(std::string_view value) {
  std::size_t end = 0;
  // Example: if the byte at 10238 leads a two-byte character, it would end at 10240, so the result
  // stops at 10238 bytes.
  while (end < value.size() && end + CharLength(value, end) <= kProfileValueLimit) {
    end += CharLength(value, end);
  }
  return value.substr(0, end);
}

// Full-width digits, signs and the ideographic space to their ASCII forms; other
// characters pass unchanged.
std::string HalfWidth(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (CharLength(text, i) == 1) {
      out.push_back(text[i]);
      continue;
    }
    const unsigned char lead = text[i], trail = text[i + 1];
    const bool digit_or_sign = lead == 0xA3 && ((trail >= 0xB0 && trail <= 0xB9) ||
                                                trail == 0xAB || trail == 0xAD);
    if (digit_or_sign) {
      // The trail byte less 0x80 is the ASCII byte, so trail 0xB5 becomes 0x35.
      out.push_back(static_cast<char>(trail - 0x80));
    } else if (lead == 0xA1 && trail == 0xA1) {
      out.push_back(' ');
    } else {
      out.append(text.substr(i, 2));
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitWhitelist(std::string_view file_bytes) {
  std::string_view text = file_bytes.substr(0, file_bytes.find('\0'));
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    pieces.emplace_back(text.substr(0, end));
    // The loop ends once the text is empty, so a final CR LF adds no empty piece.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
  }
  return pieces;
}

int ParsePortText(std::string_view gbk_text) {
  const std::string text = HalfWidth(gbk_text);
  std::size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping just past INT_MAX + 1 keeps the long long from overflowing, and still lets
    // "-2147483648" reach INT_MIN exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;  // already out of range
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool ParseSwitch(std::string_view gbk_text, bool when_empty) {
  const std::string half = HalfWidth(gbk_text);
  const std::string_view text = Trim(half);
  if (text.empty()) return when_empty;
  // Any character other than '0' turns the switch on, so "00" and a full-width zero are off and
  // "off" is on.
  return text.find_first_not_of('0') != std::string_view::npos;
}

std::string ReadProfileString(std::string_view file_bytes, std::string_view section,
                              std::string_view key) {
  const std::string text = ProfileText(file_bytes);
  const std::string_view all(text);
  bool in_section = false;
  for (std::size_t start = 0; start < all.size();) {
    // Lines break at CR or at LF; the empty line between a CR and its LF is skipped below.
    std::size_t end = all.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = Trim(all.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A later header ends the search once the matching section has been entered, so keys in a
      // repeated section are never seen.
      if (in_section) return "";  // only the first matching section counts
      // Without ']' FindChar gives npos, and the name runs to the end of the line.
      const std::string_view name = line.substr(1, FindChar(line.substr(1), ']'));
      in_section = SameName(Trim(name), section);
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = FindChar(line, '=');
    if (!SameName(Trim(line.substr(0, equals)), key)) continue;
    // A line that is only the key, with no '=', matches whole and gives "".
    if (equals == std::string_view::npos) return "";
    return std::string(Limited(Unquote(Trim(line.substr(equals + 1)))));
  }
  return "";
}

}  // namespace app
