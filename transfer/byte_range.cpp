/*
 * Reads the one byte range a download request asks for and writes the matching Content-Range line.
 * RequestedRange declines when there is no Range header or when If-Range is present; otherwise
 * ParseByteRange checks the unit, refuses several ranges, and clips the range to the file.
 * ReadPosition saturates oversized numbers instead of overflowing.
 */
#include "transfer/byte_range.hpp"

#include <limits>

#include "http/header_fields.hpp"

namespace transfer {
namespace {

constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or more digits, the whole of `text`. A number too big for 64 bits stays at the
// largest: as a position it lies past the end of any file, as a suffix it covers any file.
bool ReadPosition(std::string_view text, std::int64_t& number) {
  if (text.empty()) return false;
  number = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const int digit = c - '0';
    // The test keeps number * 10 + digit within int64. Past that, the number pins at the maximum
    // and stays there.
    number = number > (kUnbounded - digit) / 10 ? kUnbounded : number * 10 + digit;
  }
  return true;
}

}  // namespace

bool ParseByteRange(std::string_view value, std::int64_t size, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !http::EqualsIgnoreCase(value.substr(0, kUnit.size()), kUnit))
    return false;
  std::string_view ranges = value.substr(kUnit.size());
  while (!ranges.empty() && (ranges.front() == ' ' || ranges.front() == '\t'))
    ranges.remove_prefix(1);
  // Any comma means several ranges, so the request falls back to the whole file.
  if (ranges.find(',') != std::string_view::npos) return false;
  const std::size_t dash = ranges.find('-');
  // A size of zero or less is refused, so an empty file is always sent whole.
  if (dash == std::string_view::npos || size <= 0) return false;
  const std::string_view first_text = ranges.substr(0, dash), last_text = ranges.substr(dash + 1);
  std::int64_t first = 0, last = 0;
  if (first_text.empty()) {  // -suffix: the file's last bytes
    // A zero suffix is refused. For size 100, "-30" gives first 70 and length 30, and "-500" gives
    // first 0 and length 100.
    if (!ReadPosition(last_text, last) || last == 0) return false;
    range.length = last < size ? last : size;
    range.first = size - range.length;
    return true;
  }
  if (!ReadPosition(first_text, first)) return false;
  if (last_text.empty()) {
    // An open end is clipped below. For size 100, "bytes=90-" gives first 90, last 99, length 10.
    last = kUnbounded;
  } else if (!ReadPosition(last_text, last) || last < first) {
    return false;
  }
  if (first >= size) return false;
  if (last > size - 1) last = size - 1;
  range.first = first;
  range.length = last - first + 1;
  return true;
}

bool RequestedRange(std::string_view head, std::int64_t size, ByteRange& range) {
  std::string_view value, condition;
  if (!http::HeaderValue(head, "Range", value) || http::HeaderValue(head, "If-Range", condition)) return false;
  return ParseByteRange(value, size, range);
}

std::string ContentRangeLine(const ByteRange& range, std::int64_t size) {
  return "Content-Range: bytes " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.length - 1) + "/" + std::to_string(size) + "\r\n";
}

}  // namespace transfer
