#include "transfer/delimiter_search.hpp"

#include <cstring>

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
  std::size_t pos = 0;
  // memchr skips the long runs of file data between candidates; every byte of a random
  // file is a candidate only with a chance of 1 in 256.
  while (d > 0 && pos < n) {
    const void* hit = std::memchr(data + pos, delimiter[0], n - pos);
    if (hit == nullptr) break;
    std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    std::size_t rest = n - k;
    pos = k + 1;
    if (rest < d) {
      if (std::memcmp(data + k, delimiter.data(), rest) == 0) return {Kind::kPartial, k, 0};
      continue;
    }
    if (std::memcmp(data + k, delimiter.data(), d) != 0) continue;
    std::size_t used = 0;
    Kind kind = ClassifyTrailer(bytes.substr(k + d), used);
    if (kind != Kind::kNone) return {kind, k, k + d + used};
  }
  return {Kind::kNone, n, 0};
}

}  // namespace transfer
