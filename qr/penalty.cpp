#include "qr/penalty.hpp"

#include <cstdlib>

namespace qr {
namespace {

constexpr int kRunWeight = 3;
constexpr int kBlockWeight = 3;
constexpr int kFinderWeight = 40;
constexpr int kBalanceWeight = 10;

// The module at step `i` of line `line`, read across rows or down columns.
bool At(const QrMatrix& s, bool by_column, int line, int i) {
  return by_column ? s.Dark(line, i) : s.Dark(i, line);
}

// Rule 1: each run of k >= 5 equal modules costs 3 + (k - 5).
int RunPenalty(const QrMatrix& s, bool by_column) {
  int score = 0;
  for (int line = 0; line < s.size; ++line) {
    int run = 0;
    for (int i = 0; i < s.size; ++i) {
      run = (i > 0 && At(s, by_column, line, i) == At(s, by_column, line, i - 1)) ? run + 1 : 1;
      if (run == 5) score += kRunWeight;
      if (run > 5) score += 1;
    }
  }
  return score;
}

// Rule 3: dark-light-dark*3-light-dark with four light modules on one side. Modules
// outside the symbol count as light, as the quiet zone is.
int FinderLikePenalty(const QrMatrix& s, bool by_column) {
  static const bool kCore[7] = {true, false, true, true, true, false, true};
  int score = 0;
  for (int line = 0; line < s.size; ++line) {
    for (int start = 0; start + 7 <= s.size; ++start) {
      bool core = true;
      for (int k = 0; k < 7 && core; ++k) core = At(s, by_column, line, start + k) == kCore[k];
      if (!core) continue;
      bool light_before = true, light_after = true;
      for (int k = 1; k <= 4; ++k) {
        light_before = light_before && !At(s, by_column, line, start - k);
        light_after = light_after && !At(s, by_column, line, start + 6 + k);
      }
      if (light_before || light_after) score += kFinderWeight;
    }
  }
  return score;
}

int BlockPenalty(const QrMatrix& s) {
  int score = 0;
  for (int y = 0; y + 1 < s.size; ++y) {
    for (int x = 0; x + 1 < s.size; ++x) {
      const bool d = s.Dark(x, y);
      if (s.Dark(x + 1, y) == d && s.Dark(x, y + 1) == d && s.Dark(x + 1, y + 1) == d) {
        score += kBlockWeight;
      }
    }
  }
  return score;
}

// Rule 4: 10 points for every full 5% the dark share lies away from 50%.
int BalancePenalty(const QrMatrix& s) {
  long long dark = 0;
  for (std::uint8_t m : s.modules) dark += m ? 1 : 0;
  const long long total = static_cast<long long>(s.size) * s.size;
  if (total == 0) return 0;
  const long long deviation = std::llabs(dark * 20 - total * 10);  // in 5% steps times total
  return static_cast<int>(deviation / total) * kBalanceWeight;
}

}  // namespace

int QrPenalty(const QrMatrix& symbol) {
  return RunPenalty(symbol, false) + RunPenalty(symbol, true) + BlockPenalty(symbol) +
         FinderLikePenalty(symbol, false) + FinderLikePenalty(symbol, true) +
         BalancePenalty(symbol);
}

}  // namespace qr
