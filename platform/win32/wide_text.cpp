#include <cstring>

#include "platform/win32/window_view.hpp"
#include "support/encoding.hpp"

namespace platform::win32 {

std::wstring WideFromGbk(std::string_view gbk) {
  std::string bytes = support::ToUtf16(gbk, kGbkCodePage);
  std::wstring wide(bytes.size() / 2, L'\0');
  if (!wide.empty()) std::memcpy(&wide[0], bytes.data(), wide.size() * 2);
  while (!wide.empty() && wide.back() == L'\0') wide.pop_back();  // the terminating unit
  return wide;
}

}  // namespace platform::win32
