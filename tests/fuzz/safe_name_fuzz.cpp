// Checks that a name IsSafeFileName accepts can only name one entry directly inside the
// download folder: no "/" in either of the forms the platforms open it by (UTF-8 on POSIX,
// UTF-16 on Windows), nothing the running system reserves ("\" and ":" on Windows), not "."
// or "..", no NUL, and GBK that converts whole both ways.
//   The whole input is the GBK name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/encoding.hpp"
#include "platform/file_names.hpp"
#include "support/encoding.hpp"
#include "support/safe_name.hpp"

namespace {

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

void CheckAccepted(const std::string& name) {
  if (name.empty() || IsDotName(name) || name.find('\0') != std::string::npos) std::abort();
  std::u16string units;
  std::string back;
  if (!platform::MultiByteToUtf16(name, platform::kGbkCodePage, platform::Conversion::kStrict, units) ||
      !platform::Utf16ToMultiByte(units, platform::kGbkCodePage, platform::Conversion::kStrict, back) ||
      back != name) {
    std::abort();
  }
  for (char16_t unit : units) {
    if (unit < 0x20 || unit == u'/' || unit == 0xFFFD) std::abort();
  }
  if (platform::IsReservedFileName(units)) std::abort();
  const std::string utf8 = support::GbkToUtf8(name);  // the POSIX file name
  if (utf8.empty() || IsDotName(utf8) || utf8.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    std::abort();
  }
  if (support::Utf8ToGbk(utf8) != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  if (support::IsSafeFileName(name)) CheckAccepted(name);
  // A name taken from a request is percent-decoded first: the decoded form is what counts.
  const std::string decoded = support::UrlDecode(name, true);
  if (support::IsSafeFileName(decoded)) CheckAccepted(decoded);
  const std::string raw = support::UrlDecode(name);
  if (support::IsSafeFileName(raw)) CheckAccepted(raw);
  return 0;
}
