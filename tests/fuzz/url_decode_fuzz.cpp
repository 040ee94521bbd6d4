// Checks UrlDecode in both modes against a plain reading of the decoding rules.
//   The whole input is the text to decode.
//   raw mode: "%" with one or two hex digits gives one byte and always skips two characters,
//     "+" gives a space, anything else is copied; the result ends at its first NUL.
//   UTF-8 mode: the same bytes up to their first NUL, read as UTF-8 and given as GBK.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/encoding.hpp"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes whose two characters hold a blank or a sign are the implementer's choice: one
// byte is appended and three characters are consumed, which is all that is checked then.
bool OddEscape(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || Hex(text[i + 2]) < 0) return false;
  char c = text[i + 1];
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '+' || c == '-';
}

// The decoded bytes before the cut at NUL; `odd` marks bytes from odd escapes.
std::string Decode(std::string_view text, std::string& odd) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '%' && i + 1 < text.size() && Hex(text[i + 1]) >= 0) {
      int high = Hex(text[i + 1]);
      int low = i + 2 < text.size() ? Hex(text[i + 2]) : -1;
      out.push_back(static_cast<char>(low >= 0 ? high * 16 + low : high));
      odd.push_back(0);
      i += 3;
    } else if (text[i] == '%' && OddEscape(text, i)) {
      out.push_back('?');
      odd.push_back(1);
      i += 3;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
      odd.push_back(0);
      i += 1;
    }
  }
  return out;
}

bool SameBytes(const std::string& got, const std::string& want, const std::string& odd) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (!odd[i] && got[i] != want[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));  // a text ends at its NUL
  std::string odd;
  std::string decoded = Decode(text, odd);

  std::string raw = support::UrlDecode(input);
  std::string expected = decoded.substr(0, decoded.find('\0'));
  // An odd escape may give NUL (for example "%-0"): the cut then comes earlier.
  if (raw.find('\0') != std::string::npos || raw.size() > expected.size()) std::abort();
  if (odd.find('\1') == std::string::npos && raw != expected) std::abort();
  if (odd.find('\1') != std::string::npos && raw.size() == expected.size() &&
      !SameBytes(raw, expected, odd)) {
    std::abort();
  }

  std::string gbk = support::UrlDecode(input, true);
  if (gbk.find('\0') != std::string::npos) std::abort();
  if (odd.find('\1') == std::string::npos && gbk != support::Utf8ToGbk(expected)) std::abort();
  // ASCII survives the UTF-8 reading unchanged.
  bool ascii = true;
  for (char c : expected) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && odd.find('\1') == std::string::npos && gbk != expected) std::abort();
  return 0;
}
