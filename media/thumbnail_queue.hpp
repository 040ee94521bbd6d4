#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace media {

/// Thumbnails are made here, on a few threads of the lowest priority, never on a network
/// worker: a request waits as a callback, not as a blocked thread. Requests for the same key
/// share one making; the number of distinct keys waiting is bounded. Thread safe.
///
/// Lock: mutex_ is a leaf; no callback runs while it is held.
class ThumbnailQueue {
 public:
  /// Makes the thumbnail; "" when the file is no readable image.
  using Make = std::function<std::string()>;
  struct Waiter {
    std::function<bool()> still_waiting;  // false once its connection is gone
    std::function<void(const std::string& jpeg)> answer;  // runs on a queue thread
  };

  ThumbnailQueue() = default;
  ~ThumbnailQueue();  // stops the queue
  ThumbnailQueue(const ThumbnailQueue&) = delete;
  ThumbnailQueue& operator=(const ThumbnailQueue&) = delete;

  /// Starts `threads` threads, each lowered to background priority; at most `max_keys`
  /// distinct keys may wait. False when already running.
  bool Start(unsigned threads, std::size_t max_keys);
  /// Lets the running makings finish, answers nobody still queued, joins the threads.
  void Stop();
  /// Adds `waiter` to the making of `key`, queueing `make` when none is queued or running.
  /// False (and `waiter` is dropped) when the queue is full or stopped.
  bool Request(const std::string& key, Make make, Waiter waiter);

 private:
  struct Job {
    Make make;
    std::vector<Waiter> waiters;
    bool running = false;
  };
  void Work();
  void RunOne(const std::string& key);

  std::mutex mutex_;
  std::condition_variable ready_;
  std::unordered_map<std::string, Job> jobs_;  // queued and running; guarded by mutex_
  std::deque<std::string> order_;               // keys not yet started; guarded by mutex_
  std::size_t max_keys_ = 0;                    // guarded by mutex_
  bool running_ = false;                        // guarded by mutex_
  std::vector<std::thread> threads_;            // touched only by Start and Stop
};

}  // namespace media
