#include "support/safe_name.hpp"

#include <string>

#include "platform/encoding.hpp"
#include "platform/file_names.hpp"
#include "support/gbk_chars.hpp"

namespace support {
namespace {

// A separator or a control character: unsafe as part of one name on every system.
bool IsRefusedByte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/'; }

// Every character must survive GBK -> Unicode -> GBK unchanged, and none may land in the
// private-use area or be a replacement: such names read differently from one platform's
// converter to the next, so they could name different files.
bool ConvertsWhole(std::string_view name, std::u16string& units) {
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
  std::u16string units;
  return ConvertsWhole(gbk_name, units) && !platform::IsReservedFileName(units);
}

}  // namespace support
