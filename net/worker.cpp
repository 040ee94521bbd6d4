#include "net/worker.hpp"

namespace net {
namespace {

// Deadlines are checked by one timer per worker at this period, not a timer per connection:
// arming and cancelling a timer for each request cost system calls on every request.
constexpr auto kDeadlineCheckPeriod = std::chrono::milliseconds(200);
// How long a worker polls for more events before it sleeps: see RunWorker.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// Runs a worker's handlers until its io_context runs out of work. After a handler the
// worker keeps polling, without sleeping, for kSpinBeforeSleep: on loopback and fast links
// the next event often comes within microseconds, and a sleeping worker makes whoever
// sends it pay for the wake-up (wrk at 4 connections: 30k -> 45k pages a second; at 1
// connection 10.6k -> 17.8k). The spin restarts only when it finds work, so an idle
// worker sleeps after one spin, and batched reads keep the spins of a transfer rare.
void RunWorker(asio::io_context& io) {
  for (;;) {
    if (io.run_one() == 0) return;
    Clock::time_point until = Clock::now() + kSpinBeforeSleep;
    for (;;) {
      const std::size_t ran = io.poll();
      if (io.stopped()) return;
      const Clock::time_point now = Clock::now();
      if (ran > 0) {
        until = now + kSpinBeforeSleep;
      } else if (now >= until) {
        break;
      }
    }
  }
}

}  // namespace

void WatchDeadlines(Worker& worker) {
  if (worker.checking) return;
  worker.checking = true;
  worker.deadline_check.expires_after(kDeadlineCheckPeriod);
  worker.deadline_check.async_wait([&worker](const asio::error_code& ec) {
    worker.checking = false;
    if (ec) return;  // stopping
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Timed>> due;
    for (auto it = worker.timed.begin(); it != worker.timed.end();) {
      Timed* item = *it;
      if (!item->HasTimes()) {
        it = worker.timed.erase(it);
        continue;
      }
      if (item->IsDue(now)) due.push_back(item->Hold());
      ++it;
    }
    for (auto& item : due) item->CheckTime(now);  // may leave `timed`
    if (!worker.timed.empty()) WatchDeadlines(worker);
  });
}

WorkerPool::WorkerPool() { workers_.push_back(std::make_unique<Worker>()); }

void WorkerPool::Start(unsigned count) {
  while (workers_.size() < count) workers_.push_back(std::make_unique<Worker>());
  active_ = count;
  for (unsigned i = 0; i < count; ++i) {
    Worker& worker = *workers_[i];
    worker.work.emplace(worker.io.get_executor());
    worker.thread = std::thread([&worker] { RunWorker(worker.io); });
  }
}

void WorkerPool::Stop() {
  for (std::size_t i = 0; i < active_; ++i) {
    Worker& worker = *workers_[i];
    asio::post(worker.io, [&worker] { worker.deadline_check.cancel(); });
  }
  // run() returns in each worker once every socket and timer of it has finished.
  for (std::size_t i = 0; i < active_; ++i) workers_[i]->work.reset();
  for (std::size_t i = 0; i < active_; ++i) {
    workers_[i]->thread.join();
    workers_[i]->io.restart();
  }
  active_ = 0;
}

}  // namespace net
