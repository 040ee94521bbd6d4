/*
 * Runs thumbnail makings on the threads Start creates. Request records one Job per key in jobs_
 * and appends new keys to order_. Work threads take keys first in, first out, and RunOne makes the
 * JPEG once and answers every waiter of that key, including any that joined while it ran. All
 * shared state is guarded by mutex_, and make, still_waiting and answer all run with it released.
 */
#include "media/thumbnail_queue.hpp"

#include <exception>
#include <utility>

#include "platform/thread_priority.hpp"

namespace media {
namespace {

// A picture too large for the memory left is no thumbnail, not the end of the thread.
std::string Made(const ThumbnailQueue::Make& make) {
  try {
    return make();
  } catch (const std::exception&) {
    // An empty result is answered as "no readable image"; only std::exception types are caught.
    return {};
  }
}

}  // namespace

ThumbnailQueue::~ThumbnailQueue() { Stop(); }

bool ThumbnailQueue::Start(unsigned threads, std::size_t max_keys) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (running_ || !threads_.empty()) return false;
  running_ = true;
  max_keys_ = max_keys;
  // Each thread captures this: the destructor's Stop joins them before the members go.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  return true;
}

void ThumbnailQueue::Stop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    running_ = false;
  }
  ready_.notify_all();
  // Joined without the lock, which Work and RunOne still need to finish.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  std::lock_guard<std::mutex> guard(mutex_);
  // Queued keys are dropped with their waiters, which get no answer.
  jobs_.clear();
  order_.clear();
}

bool ThumbnailQueue::Request(const std::string& key, Make make, Waiter waiter) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!running_) return false;
    auto it = jobs_.find(key);
    // Covers running jobs too: RunOne collects such late waiters before erasing the job.
    if (it != jobs_.end()) {
      it->second.waiters.push_back(std::move(waiter));
      return true;
    }
    // Only keys not yet started count, so jobs_ can exceed max_keys_ by the number of running
    // makings; a max_keys of 0 refuses every new key.
    if (order_.size() >= max_keys_) return false;
    Job& job = jobs_[key];
    job.make = std::move(make);
    job.waiters.push_back(std::move(waiter));
    order_.push_back(key);
  }
  ready_.notify_one();
  return true;
}

void ThumbnailQueue::Work() {
  platform::LowerThisThreadPriority();
  for (;;) {
    std::string key;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return !running_ || !order_.empty(); });
      if (!running_) return;
      key = std::move(order_.front());
      order_.pop_front();
      jobs_[key].running = true;
    }
    RunOne(key);
  }
}

void ThumbnailQueue::RunOne(const std::string& key) {
  std::vector<Waiter> waiters;
  Make make;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Job& job = jobs_[key];
    // Swapped out so that waiters arriving during the making gather separately in job.waiters.
    waiters.swap(job.waiters);
    // Copied because the job is erased below, and the late-waiter path may still need it.
    make = job.make;
  }
  // A page scrolled past, or closed, no longer waits: its thumbnails need not be made now.
  bool anyone = false;
  // A waiter with no still_waiting counts as waiting; the first waiting one ends the checks.
  for (const Waiter& waiter : waiters) anyone = anyone || !waiter.still_waiting || waiter.still_waiting();
  std::string jpeg;
  if (anyone) jpeg = Made(make);
  else waiters.clear();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = jobs_.find(key);
    // Erasing the job lets a later Request for this key queue a new making.
    if (it != jobs_.end()) {
      for (Waiter& late : it->second.waiters) waiters.push_back(std::move(late));
      jobs_.erase(it);
    }
  }
  if (waiters.empty()) return;
  if (!anyone) jpeg = Made(make);  // someone came while it was being dropped
  // Every collected waiter is answered, outside the lock, on this queue thread.
  for (const Waiter& waiter : waiters)
    if (waiter.answer) waiter.answer(jpeg);
}

}  // namespace media
