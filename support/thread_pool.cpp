/*
 * Runs tasks on worker threads fed from one queue guarded by mutex_. Submit queues a task or, when
 * a bounded queue is full, refuses it, runs it on the caller, or waits for room. Stop wakes all
 * workers and joins them once the queue drains, and lifecycle_mutex_ keeps Start and Stop from
 * overlapping.
 */
#include "support/thread_pool.hpp"

#include <algorithm>
#include <utility>

namespace support {

ThreadPool::~ThreadPool() { Stop(); }

bool ThreadPool::Start(unsigned thread_count, std::size_t queue_size, int rejection_policy,
                       std::size_t /*stack_size*/) {
  if (rejection_policy < kRefuseWhenFull || rejection_policy > kRunInCallerWhenFull) return false;
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return false;
    running_ = true;
    queue_size_ = queue_size;
    policy_ = static_cast<RejectionPolicy>(rejection_policy);
  }
  // Zero asks for one thread per hardware thread, at least two, since hardware_concurrency may
  // report 0.
  if (thread_count == 0) thread_count = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < thread_count; ++i) threads_.emplace_back([this] { Work(); });
  return true;
}

void ThreadPool::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  task_ready_.notify_all();
  room_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

bool ThreadPool::Submit(Task task) {
  if (!task) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // A queue_size_ of 0 means the queue is unbounded.
  auto full = [this] { return queue_size_ != 0 && queue_.size() >= queue_size_; };
  if (running_ && full()) {
    if (policy_ == kRefuseWhenFull) return false;
    if (policy_ == kRunInCallerWhenFull) {
      lock.unlock();
      task();
      return true;
    }
    // The wait also ends on Stop; the running_ check below then refuses the task.
    room_ready_.wait(lock, [&] { return !running_ || !full(); });
  }
  if (!running_) return false;
  queue_.push_back(std::move(task));
  task_ready_.notify_one();
  return true;
}

bool ThreadPool::IsRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

void ThreadPool::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      task_ready_.wait(lock, [this] { return !running_ || !queue_.empty(); });
      // Queued work still runs after Stop; the thread leaves once the queue is empty.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Notified after the pop so that a Submit waiting for room retries.
    room_ready_.notify_one();
    task();
  }
}

}  // namespace support
