#include "support/section_lock.hpp"

namespace support {

void SectionLock::Enter() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void SectionLock::Leave() {
  // Unlocking a mutex this thread does not own is undefined; a stray Leave does nothing.
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

bool SectionLock::TryEnter() {
  if (!mutex_.try_lock()) return false;
  if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

}  // namespace support
