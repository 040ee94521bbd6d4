#pragma once
#include <string>
#include <string_view>

namespace support {

/// The text of a byte buffer: its bytes up to the first NUL byte.
std::string_view TextOf(std::string_view bytes);

/// 1-based position of `needle` in `text` searched from `start` (values below 1 count as 1),
/// or -1. The walk treats a byte >= 0x80 as the lead byte of a two-byte GBK character, so a
/// match never starts on a trail byte. With `ignore_case`, ASCII letters compare without case.
long long FindText(std::string_view text, std::string_view needle, long long start = 1,
                   bool ignore_case = false);

/// Bytes between the first `start_marker` found from `start` and the first `end_marker`
/// after it; "" when either is missing.
std::string TextBetween(std::string_view text, std::string_view start_marker,
                        std::string_view end_marker, long long start = 1, bool ignore_case = false);

}  // namespace support
