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

// The conversions the rest of the system uses, built on the two above (platform/common).
// Each reads its input up to the first zero, replaces what does not map, and gives an empty
// result for empty input or on failure.

/// Text in `code_page` to UTF-16 units; bytes that do not map become a replacement character.
std::u16string ToUtf16Units(std::string_view text, unsigned code_page);

/// UTF-16 units to text in `code_page`; a character that GBK lacks becomes "?".
std::string FromUtf16Units(std::u16string_view units, unsigned code_page);

/// GBK text to UTF-8, for terminals and POSIX file names.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace platform
