#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

/// A small pool of threads that run submitted tasks in order of submission. Startup creates
/// and starts one beside the TCP server; nothing gives it work today. Thread safe.
class ThreadPool {
 public:
  using Task = std::function<void()>;

  /// What Submit does when the queue is full.
  enum RejectionPolicy {
    kRefuseWhenFull = 0,   // Submit returns false
    kWaitWhenFull = 1,     // Submit waits for room (or for Stop)
    kRunInCallerWhenFull = 2,  // the task runs on the submitting thread
  };

  static constexpr unsigned kOneThreadPerCore = 0;  // thread_count: per core, at least 2
  static constexpr std::size_t kUnboundedQueue = 0;  // queue_size
  static constexpr std::size_t kSystemStack = 0;     // stack_size

  ThreadPool() = default;
  ~ThreadPool();  // stops the pool
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// Starts `thread_count` threads (0: one per core, at least 2); `queue_size` 0 means an
  /// unbounded queue. `stack_size` is accepted for callers that name one; the standard
  /// library gives threads the system's default stack. False when already running or when the
  /// policy is unknown.
  bool Start(unsigned thread_count, std::size_t queue_size, int rejection_policy,
             std::size_t stack_size);
  /// Runs the tasks already queued, then joins the threads. Idempotent; the pool can be
  /// started again. Must not be called from a task.
  void Stop();
  /// Queues `task`. False when the pool is not running or the policy refuses it.
  bool Submit(Task task);
  bool IsRunning() const;

 private:
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable task_ready_;      // waited on by workers
  std::condition_variable room_ready_;      // waited on by Submit under kWaitWhenFull
  std::deque<Task> queue_;                  // guarded by mutex_
  bool running_ = false;                    // guarded by mutex_
  std::size_t queue_size_ = 0;              // guarded by mutex_
  RejectionPolicy policy_ = kRefuseWhenFull;  // guarded by mutex_
  std::vector<std::thread> threads_;        // touched only by Start and Stop
  std::mutex lifecycle_mutex_;              // serialises Start and Stop
};

}  // namespace support
