/*
 * Wraps the two code-page conversions so that input is cut at its first NUL, unmappable characters
 * are replaced, and empty input or a failed conversion gives an empty result; GBK to UTF-8 runs
 * through UTF-16 units.
 */
#include "platform/encoding.hpp"

namespace platform {

std::u16string ToUtf16Units(std::string_view text, unsigned code_page) {
  text = text.substr(0, text.find('\0'));
  std::u16string units;
  if (text.empty() || !MultiByteToUtf16(text, code_page, Conversion::kReplace, units)) return {};
  return units;
}

std::string FromUtf16Units(std::u16string_view units, unsigned code_page) {
  units = units.substr(0, units.find(u'\0'));
  std::string text;
  if (units.empty() || !Utf16ToMultiByte(units, code_page, Conversion::kReplace, text)) return {};
  return text;
}

std::string GbkToUtf8(std::string_view gbk) {
  // Straight through UTF-16 units: the log's every line comes here.
  return FromUtf16Units(ToUtf16Units(gbk, kGbkCodePage), kUtf8CodePage);
}

}  // namespace platform
