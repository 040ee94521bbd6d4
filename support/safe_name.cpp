#include "support/safe_name.hpp"

#include <string>

#include "platform/encoding.hpp"
#include "support/gbk_chars.hpp"

namespace support {
namespace {

bool IsRefusedByte(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '<': case '>': case '"': case '|':
      return true;
    default:
      return false;
  }
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Windows opens the device for "nul", "nul.txt" and "nul .txt" alike, in any directory.
bool IsDeviceName(std::string_view name) {
  std::string stem = UpperAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  bool numbered = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 ||
                                       stem.compare(0, 3, "LPT") == 0);
  return numbered && stem[3] >= '1' && stem[3] <= '9';
}

// Every character must survive GBK -> Unicode -> GBK unchanged, and none may land in the
// private-use area or be a replacement: such names read differently from one platform's
// converter to the next, so they could name different files.
bool ConvertsWhole(std::string_view name) {
  std::u16string units;
  std::string back;
  if (!platform::MultiByteToUtf16(name, platform::kGbkCodePage, platform::Conversion::kStrict,
                                  units) ||
      !platform::Utf16ToMultiByte(units, platform::kGbkCodePage, platform::Conversion::kStrict,
                                  back) ||
      back != name) {
    return false;
  }
  for (char16_t unit : units) {
    if ((unit >= 0xE000 && unit <= 0xF8FF) || unit == 0xFFFD) return false;
  }
  return true;
}

}  // namespace

bool IsSafeFileName(std::string_view gbk_name) {
  if (gbk_name.empty() || gbk_name == "." || gbk_name == "..") return false;
  // Walked by GBK character: a trail byte such as 0x5C or 0x7C is part of a Chinese
  // character, not a separator; every lead byte must have its trail byte.
  for (size_t i = 0; i < gbk_name.size(); i += GbkCharLength(gbk_name, i)) {
    unsigned char c = static_cast<unsigned char>(gbk_name[i]);
    bool lone_lead = c > 0x80 && GbkCharLength(gbk_name, i) != 2;
    if (IsRefusedByte(c) || lone_lead) return false;
  }
  char last = gbk_name.back();
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(gbk_name) && ConvertsWhole(gbk_name);
}

}  // namespace support
