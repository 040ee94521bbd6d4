#pragma once
#include <string_view>

namespace support {

/// True when the GBK `name` matches `mask`: "*" stands for any run of characters, "?" for
/// exactly one (a two-byte GBK character counts as one), ASCII letters match without case
/// as on Windows, and a trailing ".*" may also match nothing, so "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace support
