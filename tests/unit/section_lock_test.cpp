/*
 * Checks SectionLock as a recursive lock: the owner may enter again, including through
 * SectionGuard, and another thread gets in only after one Leave per Enter. A Leave from a thread
 * that does not hold the lock changes nothing.
 */
#include "support/section_lock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// TryEnter runs on a new thread because the test thread would always get in by recursion. The
// probe leaves again after entering, so the lock's count is unchanged.
bool OtherThreadCanEnter(support::SectionLock& lock) {
  bool entered = false;
  std::thread other([&] {
    entered = lock.TryEnter();
    if (entered) lock.Leave();
  });
  other.join();
  return entered;
}

TEST(SectionLockTest, RecursiveAndReleasedAfterOneLeavePerEnter) {
  support::SectionLock lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());
  {
    support::SectionGuard guard(lock);
    EXPECT_FALSE(OtherThreadCanEnter(lock));
  }
  lock.Leave();
  EXPECT_FALSE(OtherThreadCanEnter(lock));
  lock.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(lock));
}

TEST(SectionLockTest, LeaveByAThreadThatDoesNotHoldItIsIgnored) {
  support::SectionLock lock;
  lock.Leave();  // never entered
  lock.Enter();
  std::thread stray([&] { lock.Leave(); });
  stray.join();
  EXPECT_FALSE(OtherThreadCanEnter(lock));
  lock.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(lock));
}

}  // namespace
