#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Byte rules for a text's UTF-8 content. Pure functions, no state.

namespace texts {

/// True when `bytes` is well-formed UTF-8 without a NUL (which would cut the text short in
/// every later conversion).
bool IsUtf8Text(std::string_view bytes);

/// The longest prefix of `utf8` of at most `max_bytes` that ends between two characters.
std::string_view CutUtf8(std::string_view utf8, std::size_t max_bytes);

/// `bytes` as well-formed UTF-8: unchanged when they are, else with each byte that does not
/// form a character replaced (a file someone edited in another encoding).
std::string ValidUtf8(std::string_view bytes);

/// The log's view of a text: its first `max_chars` characters as one GBK line, line breaks
/// and other control characters as spaces, characters that GBK lacks (emoji) as "?", and
/// "..." when it was cut.
std::string LogPreview(std::string_view utf8, std::size_t max_chars);

}  // namespace texts
