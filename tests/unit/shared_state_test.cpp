/*
 * Checks the address whitelist. MatchWhitelist compares whole entries byte for byte, and a list
 * obtained from CurrentWhitelist keeps its contents after ReplaceWhitelist installs a new one.
 */
#include "support/shared_state.hpp"

#include <gtest/gtest.h>

TEST(SharedState, WhitelistMatchesWholeEntriesByteForByte) {
  support::AddressList list = {"192.168.1.5", "10.0.0.1 ", ""};
  EXPECT_TRUE(support::MatchWhitelist(list, "192.168.1.5"));
  EXPECT_FALSE(support::MatchWhitelist(list, "192.168.1.50"));
  EXPECT_FALSE(support::MatchWhitelist(list, "10.0.0.1"));  // trailing space never matches
  EXPECT_FALSE(support::MatchWhitelist({}, "192.168.1.5"));
}

TEST(SharedState, ReplacedWhitelistStaysValidForItsReaders) {
  support::ReplaceWhitelist({"127.0.0.2"});
  auto held = support::CurrentWhitelist();
  support::ReplaceWhitelist({});
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0], "127.0.0.2");
  EXPECT_TRUE(support::CurrentWhitelist()->empty());
}
