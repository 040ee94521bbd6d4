#pragma once
#include <atomic>
#include <mutex>
#include <thread>

namespace support {

/// A recursive lock: the owning thread may enter again and must leave once per enter.
/// Thread safe. Take it through SectionGuard rather than Enter/Leave by hand.
class SectionLock {
 public:
  SectionLock() = default;
  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  void Enter();
  /// Leaves once; a thread that does not hold the lock is ignored rather than trusted.
  void Leave();
  /// Enters when no other thread holds the lock; never waits.
  bool TryEnter();

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};  // written by the holder under mutex_
  int depth_ = 0;                         // guarded by mutex_
};

/// Holds a SectionLock for the guard's lifetime.
class SectionGuard {
 public:
  explicit SectionGuard(SectionLock& lock) : lock_(lock) { lock_.Enter(); }
  ~SectionGuard() { lock_.Leave(); }
  SectionGuard(const SectionGuard&) = delete;
  SectionGuard& operator=(const SectionGuard&) = delete;

 private:
  SectionLock& lock_;
};

}  // namespace support
