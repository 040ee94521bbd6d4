#include "transfer/delimiter_search.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace transfer {
namespace {

using Kind = DelimiterMatch::Kind;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What follows a full delimiter: "--", or blanks then CR LF. Kind::kNone means the
// delimiter was only data; `used` is the length of the trailer.
Kind ClassifyTrailer(std::string_view tail, std::size_t& used) {
  if (!tail.empty() && tail[0] == '-') {
    if (tail.size() < 2) return Kind::kPartial;
    used = 2;
    return tail[1] == '-' ? Kind::kLast : Kind::kNone;
  }
  std::size_t i = 0;
  while (i < tail.size() && IsBlank(tail[i])) {
    if (++i > kMaxDelimiterPadding) return Kind::kNone;
  }
  if (i == tail.size()) return Kind::kPartial;
  if (tail[i] != '\r') return Kind::kNone;
  if (i + 1 == tail.size()) return Kind::kPartial;
  used = i + 2;
  return tail[i + 1] == '\n' ? Kind::kNext : Kind::kNone;
}

}  // namespace

DelimiterMatch FindDelimiter(std::string_view bytes, std::string_view delimiter) {
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  const std::size_t d = delimiter.size();
  if (d == 0) return {Kind::kNone, n, 0};
  // Full matches: Horspool skips up to a delimiter's length per step, even through data
  // dense with CR LF and dashes.
  std::boyer_moore_horspool_searcher<const char*> searcher(delimiter.data(), delimiter.data() + d);
  const char* const end = data + n;
  for (const char* from = data; from < end;) {
    const char* hit = std::search(from, end, searcher);
    if (hit == end) break;
    std::size_t k = static_cast<std::size_t>(hit - data);
    std::size_t used = 0;
    Kind kind = ClassifyTrailer(bytes.substr(k + d), used);
    if (kind != Kind::kNone) return {kind, k, k + d + used};
    from = hit + 1;
  }
  // A delimiter cut off by the end of the bytes: at most d - 1 places to try.
  for (std::size_t k = n > d ? n - d + 1 : 0; k < n; ++k) {
    if (data[k] == delimiter[0] && std::memcmp(data + k, delimiter.data(), n - k) == 0) {
      return {Kind::kPartial, k, 0};
    }
  }
  return {Kind::kNone, n, 0};
}

}  // namespace transfer
