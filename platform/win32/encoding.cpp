/*
 * Converts between UTF-16 and the two code pages it knows, GBK and UTF-8, through the Windows
 * conversion calls. Each direction takes two passes, one to size the output and one to fill it.
 * Strict mode turns any invalid or unmappable character into failure. out is cleared first and is
 * empty after every failure.
 */
#include "platform/encoding.hpp"

#include <windows.h>

#include <climits>

namespace platform {
namespace {

bool Known(unsigned code_page) {
  return code_page == kGbkCodePage || code_page == kUtf8CodePage;
}

}  // namespace

bool MultiByteToUtf16(std::string_view bytes, unsigned code_page, Conversion mode,
                      std::u16string& out) {
  out.clear();
  // The Windows calls take int lengths, so longer inputs are refused.
  if (!Known(code_page) || bytes.size() > INT_MAX) return false;
  if (bytes.empty()) return true;
  // In lenient mode the system replaces invalid bytes instead of failing.
  DWORD flags = mode == Conversion::kStrict ? MB_ERR_INVALID_CHARS : 0;
  int length = static_cast<int>(bytes.size());
  int units = MultiByteToWideChar(code_page, flags, bytes.data(), length, nullptr, 0);
  if (units <= 0) return false;
  out.resize(static_cast<size_t>(units));
  wchar_t* target = reinterpret_cast<wchar_t*>(&out[0]);
  if (MultiByteToWideChar(code_page, flags, bytes.data(), length, target, units) != units) {
    out.clear();
    return false;
  }
  return true;
}

bool Utf16ToMultiByte(std::u16string_view units, unsigned code_page, Conversion mode,
                      std::string& out) {
  out.clear();
  if (!Known(code_page) || units.size() > INT_MAX) return false;
  if (units.empty()) return true;
  const wchar_t* source = reinterpret_cast<const wchar_t*>(units.data());
  int length = static_cast<int>(units.size());
  bool strict = mode == Conversion::kStrict;
  // UTF-8 takes neither a default character nor best-fit flags; GBK gets both so that a
  // character it lacks becomes "?" instead of a look-alike.
  bool utf8 = code_page == kUtf8CodePage;
  DWORD flags = utf8 ? (strict ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  const char* default_char = utf8 ? nullptr : "?";
  // used_default reports any "?" substitution, which strict mode then treats as failure; for UTF-8
  // this pointer must be null.
  BOOL* used = utf8 ? nullptr : &used_default;
  int bytes = WideCharToMultiByte(code_page, flags, source, length, nullptr, 0, default_char, used);
  if (bytes <= 0) return false;
  out.resize(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(code_page, flags, source, length, &out[0], bytes, default_char, used) !=
          bytes ||
      (strict && used_default)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace platform
