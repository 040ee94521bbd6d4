/*
 * Tests PartialIndex, which keeps resting partial transfers by stem and finds them by an identity
 * of name, size, modified time and owner. Best returns the entry holding the most bytes among
 * exact identity matches, or nullptr. Take removes a stem and reports whether it was there. Rest
 * adds or refreshes a stem as the latest and returns the entries it evicted, oldest first.
 * Eviction keeps both a total cap and a per-address cap, which default to 1000 and 200.
 */
#include "transfer/partial_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transfer::PartialIdentity;
using transfer::PartialIndex;
using transfer::RestingPartial;

// Every partial shares one identity and holds 10 bytes unless the test says otherwise, so only
// stem and address tell them apart.
RestingPartial Partial(const std::string& stem, const std::string& address,
                       PartialIdentity identity = {"f.bin", 100, "1", "aa"}, std::int64_t held = 10) {
  return {stem, identity, address, held, 0};
}

std::vector<std::string> Stems(const std::vector<RestingPartial>& partials) {
  std::vector<std::string> stems;
  for (const RestingPartial& p : partials) stems.push_back(p.stem);
  return stems;
}

TEST(PartialIndexTest, FindsByWholeIdentityOwnerIncluded) {
  PartialIndex index;
  index.Rest(Partial("a", "1.1.1.1", {"f.bin", 100, "1", "aa"}, 30));
  index.Rest(Partial("b", "1.1.1.1", {"f.bin", 100, "1", "aa"}, 70));
  // "c" differs from "a" and "b" only by owner, so it must never answer an "aa" lookup.
  index.Rest(Partial("c", "1.1.1.1", {"f.bin", 100, "1", "bb"}, 90));
  ASSERT_NE(index.Best({"f.bin", 100, "1", "aa"}), nullptr);
  EXPECT_EQ(index.Best({"f.bin", 100, "1", "aa"})->stem, "b");  // the one holding most
  EXPECT_EQ(index.Best({"f.bin", 100, "1", "bb"})->stem, "c");
  // Each identity differs from the stored ones in exactly one field, including an empty owner, so
  // none may match.
  for (const PartialIdentity& other :
       {PartialIdentity{"f.bin", 100, "1", ""}, PartialIdentity{"f.bin", 100, "2", "aa"},
        PartialIdentity{"f.bin", 101, "1", "aa"}, PartialIdentity{"g.bin", 100, "1", "aa"}}) {
    EXPECT_EQ(index.Best(other), nullptr) << other.name << other.size << other.modified << other.owner;
  }
  EXPECT_TRUE(index.Take("b"));
  EXPECT_FALSE(index.Take("b"));
  EXPECT_EQ(index.Best({"f.bin", 100, "1", "aa"})->stem, "a");
  EXPECT_EQ(index.StemsOf({"f.bin", 100, "1", "aa"}), std::vector<std::string>{"a"});
  // Resting again makes an entry the latest, with its new count.
  index.Rest(Partial("a", "1.1.1.1", {"f.bin", 100, "1", "aa"}, 55));
  EXPECT_EQ(index.Best({"f.bin", 100, "1", "aa"})->held, 55);
  // The count is two, not three, because resting "a" again replaced its entry instead of adding
  // one.
  EXPECT_EQ(index.size(), 2u);
}

// Trace with caps 4 and 2. "a3" evicts "a1" because A already holds two. "b2" makes five in all,
// so the oldest, "a2", goes. "d1" then drops "a3". The returning "a2" drops "b1", which leaves one
// entry each for A and B.
TEST(PartialIndexTest, CapsDropTheOldestFirst) {
  struct Step {
    const char* stem;
    const char* address;
    std::vector<std::string> gone;
  };
  // At most 4 in all and 2 per address.
  const Step steps[] = {
      {"a1", "A", {}}, {"a2", "A", {}}, {"a3", "A", {"a1"}},  // A's own oldest goes
      {"b1", "B", {}}, {"c1", "C", {}},
      {"b2", "B", {"a2"}},  // past 4: the oldest of all
      {"d1", "D", {"a3"}},
      {"a2", "A", {"b1"}},  // a stem that went can come back as the latest
  };
  PartialIndex index(4, 2);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stem);
    // Rest's return value must list exactly the evicted stems, in age order.
    EXPECT_EQ(Stems(index.Rest(Partial(step.stem, step.address))), step.gone);
    EXPECT_LE(index.size(), 4u);
    EXPECT_LE(index.CountOf(step.address), 2u);
  }
  EXPECT_EQ(index.CountOf("A"), 1u);
  EXPECT_EQ(index.CountOf("B"), 1u);
  // Taken partials no longer count toward a cap, and a cleared index holds nothing.
  EXPECT_TRUE(index.Take("c1"));
  // After "c1" is taken, only "b2", "d1" and "a2" remain, so "e1" fits without evicting anything.
  EXPECT_EQ(Stems(index.Rest(Partial("e1", "E"))), std::vector<std::string>{});
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.CountOf("A"), 0u);
}

TEST(PartialIndexTest, DefaultCaps) {
  PartialIndex index;
  std::size_t gone = 0;
  // 1500 stems spread over ten addresses is 150 each, which stays under the per-address cap, so
  // only the total cap evicts: 1500 - 1000 = 500.
  for (int i = 0; i < 1500; ++i) {
    gone += index.Rest(Partial("p" + std::to_string(i), "addr" + std::to_string(i % 10))).size();
  }
  EXPECT_EQ(index.size(), 1000u);
  EXPECT_EQ(gone, 500u);
  // 300 stems under one address are cut back to that address's cap of 200.
  for (int i = 0; i < 300; ++i) index.Rest(Partial("q" + std::to_string(i), "one"));
  EXPECT_EQ(index.CountOf("one"), 200u);
  EXPECT_EQ(index.Best({"f.bin", 100, "1", "aa"}) != nullptr, true);
}

}  // namespace
