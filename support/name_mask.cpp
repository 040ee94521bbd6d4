#include "support/name_mask.hpp"

#include "support/gbk_chars.hpp"

namespace support {
namespace {


bool SameChar(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.size() == 1 ? FoldAscii(a[0]) == FoldAscii(b[0]) : a == b;
}

// Greedy walk that remembers the last "*" and retries one character later on a mismatch:
// linear in practice, never worse than name length times mask length.
bool Match(std::string_view name, std::string_view mask) {
  size_t n = 0, m = 0;
  size_t star_m = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star_m = ++m;
      star_n = n;
      continue;
    }
    if (m < mask.size()) {
      size_t mask_len = GbkCharLength(mask, m);
      size_t name_len = GbkCharLength(name, n);
      if ((mask_len == 1 && mask[m] == '?') ||
          SameChar(mask.substr(m, mask_len), name.substr(n, name_len))) {
        m += mask_len;
        n += name_len;
        continue;
      }
    }
    if (star_m == std::string_view::npos) return false;
    star_n += GbkCharLength(name, star_n);
    n = star_n;
    m = star_m;
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (Match(name, mask)) return true;
  bool dot_star = mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*";
  return dot_star && Match(name, mask.substr(0, mask.size() - 2));
}

}  // namespace support
