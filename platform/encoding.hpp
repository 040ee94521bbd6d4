#pragma once
#include <string>
#include <string_view>

namespace platform {

/// Code pages the conversions understand: 936 (GBK) and 65001 (UTF-8).
constexpr unsigned kGbkCodePage = 936;
constexpr unsigned kUtf8CodePage = 65001;

/// How a conversion treats input it cannot map.
enum class Conversion {
  kStrict,   // fail the whole conversion
  kReplace,  // substitute a replacement character and go on
};

/// Converts `bytes` in `code_page` to UTF-16 code units (no terminator). Thread safe.
/// Returns false for an unknown code page, or for unmappable input under kStrict.
bool MultiByteToUtf16(std::string_view bytes, unsigned code_page, Conversion mode,
                      std::u16string& out);

/// Converts UTF-16 code units to bytes in `code_page` (no terminator). Thread safe.
/// Under kReplace a character the code page lacks becomes "?" in GBK.
bool Utf16ToMultiByte(std::u16string_view units, unsigned code_page, Conversion mode,
                      std::string& out);

}  // namespace platform
