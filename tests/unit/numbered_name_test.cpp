/*
 * Tests how NumberedName puts a " (n)" before the last extension and leaves number 1 as the bare
 * name. Also tests how ClaimFreeName walks the numbered names through a caller's claim callback. A
 * kTaken result moves on to the next number, a kFailed result ends the search at once with an
 * empty string, and kMaxNameNumber attempts is the limit.
 */
#include "support/numbered_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct NumberCase {
  std::string name;
  int number;
  std::string numbered;
};

TEST(NumberedName, NumberGoesBeforeTheExtension) {
  const NumberCase cases[] = {
      {"a.txt", 1, "a.txt"},
      {"a.txt", 2, "a (2).txt"},
      {"a.tar.gz", 3, "a.tar (3).gz"},
      {"noext", 2, "noext (2)"},
      {".profile", 2, ".profile (2)"},          // a leading dot is no extension
      {"文字-20261213-161200.txt", 2, "文字-20261213-161200 (2).txt"},
      {"\x81\x2E.txt", 12, "\x81\x2E (12).txt"},  // not a GBK pair: "." stays a byte of its own
  };
  for (const NumberCase& c : cases) EXPECT_EQ(support::NumberedName(c.name, c.number), c.numbered) << c.name;
}

TEST(NumberedName, ClaimTakesTheFirstFreeNumberAndStopsOnFailure) {
  // The gaps at 3 and 5 are deliberate: the first claim lands on "a (3).txt", the lambda records
  // it, so the second claim skips it and lands on "a (5).txt".
  std::set<std::string> taken = {"a.txt", "a (2).txt", "a (4).txt"};
  auto claim = [&](const std::string& name) {
    if (taken.count(name)) return support::Claim::kTaken;
    taken.insert(name);
    return support::Claim::kClaimed;
  };
  EXPECT_EQ(support::ClaimFreeName("a.txt", claim), "a (3).txt");
  EXPECT_EQ(support::ClaimFreeName("a.txt", claim), "a (5).txt");
  EXPECT_EQ(support::ClaimFreeName("b.txt", claim), "b.txt");
  int tries = 0;
  EXPECT_EQ(support::ClaimFreeName("c.txt", [&](const std::string&) {
              ++tries;
              return support::Claim::kFailed;
            }), "");
  EXPECT_EQ(tries, 1);  // a failure that is not a taken name is not retried under other names
  tries = 0;
  EXPECT_EQ(support::ClaimFreeName("d.txt", [&](const std::string&) {
              ++tries;
              return support::Claim::kTaken;
            }), "");
  // When every name comes back taken, the search gives up with an empty string after exactly
  // kMaxNameNumber calls.
  EXPECT_EQ(tries, support::kMaxNameNumber);
}

}  // namespace
