#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app {

/// Longest value ReadProfileString returns: a 10240-byte buffer less its terminating NUL.
constexpr std::size_t kProfileValueLimit = 10239;

/// The value of `key` in `[section]` of an INI file given as its bytes; "" when the section
/// or key is missing. Names compare without ASCII case; blanks around names and values are
/// dropped; a value in matching quotes loses them; ";" lines are comments. The first
/// matching section and its first matching key win. The file may be GBK, UTF-8 (with or
/// without a BOM) or UTF-16LE with a BOM; the result is GBK, at most kProfileValueLimit
/// bytes, never ending in half a character.
std::string ReadProfileString(std::string_view file_bytes, std::string_view section,
                              std::string_view key);

/// The whitelist file's lines: its text (up to the first NUL) split at every CR LF, pieces
/// untrimmed, empty middle lines kept, no empty piece after a final CR LF, LF alone not a
/// break. A leading UTF-8 BOM is dropped. Empty text gives an empty list.
std::vector<std::string> SplitWhitelist(std::string_view file_bytes);

/// The integer a GBK port text holds: full-width digits, signs and spaces count as their
/// half-width forms; leading blanks are skipped, then an optional sign and the digits up to
/// the first other character are read. No digits give 0; values past int's range are
/// clamped to it.
int ParsePortText(std::string_view gbk_text);

/// An on/off key's value: off only for a value of zeros (full-width ones too), such as
/// "0"; any other value is on, and a missing or empty one gives `when_empty`.
bool ParseSwitch(std::string_view gbk_text, bool when_empty);

}  // namespace app
