#pragma once
#include <string>
#include <string_view>

#include "platform/encoding.hpp"

namespace support {

// The code pages are the platform layer's: GBK meets UTF-16 through 936.
using platform::kGbkCodePage;
using platform::kUtf8CodePage;

/// Percent-decodes `text`; "+" becomes a space. With `utf8` the decoded bytes are read as
/// UTF-8 and returned as GBK; otherwise returned as they are, up to the first NUL.
std::string UrlDecode(std::string_view text, bool utf8 = false);

/// Bytes (up to their first NUL) in `code_page` to UTF-16LE bytes with a terminating zero unit;
/// empty for empty input or on failure.
std::string ToUtf16(std::string_view bytes, unsigned code_page);

/// UTF-16LE bytes to `code_page` bytes without terminator; empty on failure.
std::string FromUtf16(std::string_view utf16, unsigned code_page);

/// UTF-8 bytes to GBK text.
std::string Utf8ToGbk(std::string_view utf8);

/// GBK text to UTF-8 (for terminals, POSIX file names and tests): the platform's own.
using platform::GbkToUtf8;

}  // namespace support
