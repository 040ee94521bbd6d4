/*
 * Turns GBK text into the wide strings window calls take, through the shared UTF-16 conversion.
 */
#include <string>

#include "platform/encoding.hpp"
#include "platform/win32/window_view.hpp"

namespace platform::win32 {

std::wstring WideFromGbk(std::string_view gbk) {
  const std::u16string units = ToUtf16Units(gbk, kGbkCodePage);
  return std::wstring(units.begin(), units.end());
}

}  // namespace platform::win32
