#include "http/password_lockout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using http::NoteWrongCookie;
using http::NoteWrongPassword;
using http::PasswordTriesAllowed;
using Clock = std::chrono::steady_clock;

// Each case has an address of its own: the lockout table is shared by the process.
struct Tries {
  int distinct_cookies;    // wrong cookie values, each new
  int repeated_cookie;     // sends of one stale cookie value
  int submissions;         // wrong submissions of one value
  bool submission_cookie;  // the stale cookie is the value that was submitted
  bool allowed;
};

TEST(PasswordLockout, CountsGuessesNotRepeats) {
  const Tries cases[] = {
      {0, 0, 9, false, true},
      {0, 0, 10, false, false},   // every wrong submission counts, repeats too
      {9, 0, 0, false, true},
      {10, 0, 0, false, false},   // so does every new cookie value
      {0, 1000, 0, false, true},  // a browser with a stale cookie loading pages
      {5, 0, 5, false, false},    // both kinds count together
      {0, 100, 9, true, true},    // the cookie a wrong submission left behind counts no more
      {9, 100, 0, false, false},  // a stale cookie is itself one wrong value
  };
  const Clock::time_point now = Clock::now();
  int n = 0;
  for (const Tries& c : cases) {
    const std::string address = "10.1.0." + std::to_string(++n);
    for (int i = 0; i < c.submissions; ++i) NoteWrongPassword(address, "typed", now);
    for (int i = 0; i < c.distinct_cookies; ++i) NoteWrongCookie(address, "guess" + std::to_string(i), now);
    for (int i = 0; i < c.repeated_cookie; ++i)
      NoteWrongCookie(address, c.submission_cookie ? "typed" : "stale", now);
    EXPECT_EQ(PasswordTriesAllowed(address, now), c.allowed) << "case " << n;
  }
}

TEST(PasswordLockout, EndsAfterTheWindowAndStaysPerAddress) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < 10; ++i) NoteWrongCookie("10.2.0.1", "g" + std::to_string(i), start);
  EXPECT_FALSE(PasswordTriesAllowed("10.2.0.1", start));
  EXPECT_TRUE(PasswordTriesAllowed("10.2.0.2", start));
  EXPECT_FALSE(PasswordTriesAllowed("10.2.0.1", start + http::kLockoutWindow - std::chrono::seconds(1)));
  EXPECT_TRUE(PasswordTriesAllowed("10.2.0.1", start + http::kLockoutWindow));
  // A stale value seen again after its try expired counts once more, and only once.
  const Clock::time_point later = start + 2 * http::kLockoutWindow;
  for (int i = 0; i < 50; ++i) NoteWrongCookie("10.2.0.1", "g0", later);
  for (int i = 1; i < 9; ++i) NoteWrongCookie("10.2.0.1", "g" + std::to_string(i), later);
  EXPECT_TRUE(PasswordTriesAllowed("10.2.0.1", later));
}

// A host that owns many addresses must not unlock one of them by flooding the table with
// the others. Times lie hours ahead of the other cases, whose entries have expired by then.
TEST(PasswordLockout, AFullTableNeverForgetsALockedAddress) {
  const Clock::time_point t = Clock::now() + std::chrono::hours(1);
  const auto second = std::chrono::seconds(1);
  auto flood = [](const std::string& prefix, int count, int tries, Clock::time_point when) {
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < tries; ++k) NoteWrongPassword(prefix + std::to_string(i), "x", when);
  };
  for (int i = 0; i < 10; ++i) NoteWrongPassword("10.3.0.1", "x", t);
  for (int i = 0; i < 9; ++i) NoteWrongPassword("10.3.0.2", "x", t);
  flood("fd00::3:", 3 * http::kLockoutAddresses, 1, t + second);
  EXPECT_FALSE(PasswordTriesAllowed("10.3.0.1", t + 2 * second));
  // The unlocked address tried longest ago made room; its count started again.
  NoteWrongPassword("10.3.0.2", "x", t + 2 * second);
  EXPECT_TRUE(PasswordTriesAllowed("10.3.0.2", t + 2 * second));

  // A table of locked addresses only: a new address may not guess uncounted, nor push one out.
  const Clock::time_point u = t + 2 * http::kLockoutWindow;
  flood("fd00::4:", static_cast<int>(http::kLockoutAddresses), 10, u);
  for (int i = 0; i < 100; ++i) NoteWrongPassword("10.4.0." + std::to_string(i), "x", u + second);
  EXPECT_FALSE(PasswordTriesAllowed("10.4.0.1", u + second));
  EXPECT_FALSE(PasswordTriesAllowed("fd00::4:0", u + second));
  EXPECT_FALSE(PasswordTriesAllowed("fd00::4:4095", u + second));
  // Once those locks end there is room again, and the new address is counted.
  const Clock::time_point later = u + http::kLockoutWindow;
  EXPECT_TRUE(PasswordTriesAllowed("10.4.0.1", later));
  for (int i = 0; i < 10; ++i) NoteWrongPassword("10.4.0.1", "x", later);
  EXPECT_FALSE(PasswordTriesAllowed("10.4.0.1", later));
  EXPECT_TRUE(PasswordTriesAllowed("fd00::4:0", later));
}

}  // namespace
