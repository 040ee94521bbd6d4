#pragma once
// Private to net/: worker threads, each running an io_context of its own, and the deadline
// check each one runs for the connections it owns.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "net/asio_types.hpp"

namespace net {

// Something with times to keep that a worker's deadline check watches; it is touched on
// that worker's thread only.
class Timed {
 public:
  virtual bool HasTimes() const = 0;
  virtual bool IsDue(Clock::time_point now) const = 0;
  // Acts on the times that are due; may leave the worker's watch list.
  virtual void CheckTime(Clock::time_point now) = 0;
  // Keeps it alive while the check acts on it.
  virtual std::shared_ptr<Timed> Hold() = 0;

 protected:
  ~Timed() = default;
};

// One worker thread and the io_context only it runs.
struct Worker {
  asio::io_context io{1};  // one thread: Asio may skip waking others
  std::optional<asio::executor_work_guard<Executor>> work;
  std::thread thread;
  std::atomic<std::size_t> connections{0};  // open connections it owns
  std::atomic<std::size_t> transfers{0};    // those of them moving a body: see CountAsTransfer
  int user_code_depth = 0;  // user handlers on this thread's stack; this thread only
  // Touched on this worker's thread only:
  std::unordered_set<Timed*> timed;          // connections with a deadline or a linger end
  asio::steady_timer deadline_check{io};
  bool checking = false;                     // deadline_check is armed
};

// Arms the worker's deadline check unless it is armed; it re-arms itself while anything in
// `worker.timed` has a time to keep.
void WatchDeadlines(Worker& worker);

// The worker threads. Workers are made on demand and kept across restarts; the first one
// holds the listener.
class WorkerPool {
 public:
  WorkerPool();
  Worker& First() { return *workers_.front(); }
  Worker& At(std::size_t i) { return *workers_[i]; }
  std::size_t ActiveCount() const { return active_; }
  // Starts `count` threads, each running its worker's handlers.
  void Start(unsigned count);
  // Cancels the deadline checks, lets each worker's io_context run out of work and joins
  // the threads: call it once everything else of theirs has been told to close.
  void Stop();

 private:
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t active_ = 0;  // the workers started by the last Start
};

}  // namespace net
