#include "support/name_mask.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameMask, MatchesLikeTheWindowsSearch) {
  const struct {
    std::string name, mask;
    bool matches;
  } cases[] = {
      {"README", "*.*", true},            // no dot, still matched by *.*
      {".hidden", "*.*", true},
      {"a.txt", "*.txt", true},
      {"a.TXT", "*.txt", true},           // ASCII without case
      {"a.txt.log", "*.txt", false},
      {"a.b.c", "*.c", true},
      {"a.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"\xD6\xD0.txt", "?.txt", true},    // a GBK character is one "?"
      {"\xD6\xD0.txt", "\xD6?.txt", false},
      {"\xD6\xD0\xCE\xC4.log", "*\xCE\xC4*", true},
      {"\xC1\xD6\xD0x", "*\xD6\xD0*", false},  // never matched across a character boundary
      {"abc", "a*c*", true},
      {"abc", "a*d", false},
      {"abc", "abc.*", true},
      {"abc", "", false},
      {std::string(2000, 'a'), "*a*a*a*a*b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
  }
}

}  // namespace
