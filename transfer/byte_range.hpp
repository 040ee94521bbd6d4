#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The one byte range a download request may ask for. Pure functions over header text; a
// request they do not turn into a range gets the whole file, as a server may always answer.

namespace transfer {

/// `length` bytes of a file from position `first`.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;
};

/// The single range a Range header value asks of a file of `size` bytes: "bytes=first-last",
/// "bytes=first-" or "bytes=-suffix" (the unit in any case), a last position past the end
/// cut to the end. False when the value holds another unit, several ranges (any comma), a
/// malformed range, or one that starts at or past the end (an empty file has none); `range`
/// is then left as it was.
bool ParseByteRange(std::string_view value, std::int64_t size, ByteRange& range);

/// The range a request head asks of a file of `size` bytes: its first Range header as
/// ParseByteRange reads it. False without one, and when the head carries If-Range: we give no
/// validators, so the condition cannot be confirmed and the whole file is the answer.
bool RequestedRange(std::string_view head, std::int64_t size, ByteRange& range);

/// "Content-Range: bytes first-last/size\r\n", a line for the response's extra header text.
std::string ContentRangeLine(const ByteRange& range, std::int64_t size);

}  // namespace transfer
