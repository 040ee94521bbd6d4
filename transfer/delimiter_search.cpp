#include "transfer/delimiter_search.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The first place from `k` on where a delimiter's first and last bytes both match, looked at
// sixteen places at a time; `n` when there is none among the places a whole step can test.
// In file data such places are rare (1 in 65536 random places), so this passes over whole
// blocks with two compares, at twice the speed of a skip table.
std::size_t NextCandidate(const char* data, std::size_t n, std::size_t k,
                          std::string_view delimiter) {
  const std::size_t d = delimiter.size();
  const __m128i first = _mm_set1_epi8(delimiter[0]);
  const __m128i last = _mm_set1_epi8(delimiter[d - 1]);
  for (; k + 16 + d - 1 <= n; k += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k + d - 1));
    const int mask = _mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last)));
    if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  return n;
}
#endif

// The first full delimiter in `bytes` that its trailer confirms; false when there is none.
bool FindFull(std::string_view bytes, std::string_view delimiter, DelimiterMatch& match) {
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  const std::size_t d = delimiter.size();
  auto confirmed = [&](std::size_t k) {
    std::size_t used = 0;
    Kind kind = ClassifyTrailer(bytes.substr(k + d), used);
    if (kind == Kind::kNone) return false;
    match = {kind, k, k + d + used};
    return true;
  };
  std::size_t k = 0;
#if defined(__SSE2__)
  // Data made of the delimiter's first and last bytes would make most places worth a look;
  // past a few misses per 64 bytes the skip table below takes over.
  for (std::size_t misses = 0; d >= 2 && misses <= 16 + k / 64; ++misses) {
    const std::size_t at = NextCandidate(data, n, k, delimiter);
    if (at == n) {
      k = n > 16 + d ? n - 15 - d : 0;  // where the sixteen-place steps had to stop
      break;
    }
    if (std::memcmp(data + at + 1, delimiter.data() + 1, d - 2) == 0 && confirmed(at)) return true;
    k = at + 1;
  }
#endif
  // The rest (all of it without SSE2): Horspool skips up to a delimiter's length per step,
  // even through data dense with CR LF and dashes.
  std::boyer_moore_horspool_searcher<const char*> searcher(delimiter.data(), delimiter.data() + d);
  const char* const end = data + n;
  for (const char* from = data + k; from < end;) {
    const char* hit = std::search(from, end, searcher);
    if (hit == end) break;
    if (confirmed(static_cast<std::size_t>(hit - data))) return true;
    from = hit + 1;
  }
  return false;
}

}  // namespace

DelimiterMatch FindDelimiter(std::string_view bytes, std::string_view delimiter) {
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  const std::size_t d = delimiter.size();
  if (d == 0) return {Kind::kNone, n, 0};
  DelimiterMatch match;
  if (FindFull(bytes, delimiter, match)) return match;
  // A delimiter cut off by the end of the bytes: at most d - 1 places to try.
  for (std::size_t k = n > d ? n - d + 1 : 0; k < n; ++k) {
    if (data[k] == delimiter[0] && std::memcmp(data + k, delimiter.data(), n - k) == 0) {
      return {Kind::kPartial, k, 0};
    }
  }
  return {Kind::kNone, n, 0};
}

}  // namespace transfer
