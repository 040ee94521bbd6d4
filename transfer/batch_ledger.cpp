/*
 * Groups each client's uploads into batches and logs one summary line per batch. BatchLedger holds
 * the per-client tallies, and every public entry point changes it through Update under one
 * process-wide lock. A batch ends through EndBatchOf, or after kIdle with no running upload. A
 * detached watcher thread checks for that by sleeping until the earliest deadline NextIdle
 * reports.
 */
#include "transfer/batch_ledger.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/log_box.hpp"

namespace transfer {
namespace {

std::string Format(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string ByteCountText(std::int64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + "B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1023.95 && unit < 3) value /= 1024, ++unit;
  return Format("%.1f", value) + kUnits[unit];
}

std::string DurationText(std::int64_t ms) {
  if (ms < 0) ms = 0;
  // Below 9950 ms, tenths are shown; from 9950 up, "%.1f" would print "10.0", so whole rounded
  // seconds take over. For example, 3725000 ms gives 1 hour, 2 minutes and 5 seconds, and minutes
  // show as 0 when needed.
  if (ms < 9950) return Format("%.1f", static_cast<double>(ms) / 1000) + "秒";
  std::int64_t seconds = (ms + 500) / 1000;
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "小时";
  if (seconds >= 60) text += std::to_string(seconds / 60 % 60) + "分";
  return text + std::to_string(seconds % 60) + "秒";
}

std::string BatchSummaryLine(const BatchTally& tally) {
  if (tally.received == 0 && tally.skipped == 0) return "";
  std::string line = "本批收到" + std::to_string(tally.received) + "个文件";
  if (tally.skipped > 0) line += "（已有" + std::to_string(tally.skipped) + "个，跳过）";
  if (tally.received > 0) {
    // A batch shorter than the clock can tell is reported at a millisecond.
    const double seconds = static_cast<double>(tally.elapsed_ms > 0 ? tally.elapsed_ms : 1) / 1000;
    line += "，共" + ByteCountText(tally.bytes) + "，用时" + DurationText(tally.elapsed_ms) +
            "，平均" + ByteCountText(static_cast<std::int64_t>(static_cast<double>(tally.bytes) / seconds)) + "/s";
  }
  return line + "\r\n";
}

BatchLedger::Batch& BatchLedger::Open(const std::string& client, BatchClock::time_point now) {
  auto found = batches_.find(client);
  if (found != batches_.end()) return found->second;
  // A new batch starts and last ends at `now`; for an existing batch, `now` is ignored.
  Batch& batch = batches_[client];
  batch.started = batch.last_end = now;
  return batch;
}

std::string BatchLedger::Close(const Batch& batch) {
  BatchTally tally = batch.tally;
  // Time runs to the last upload's end rather than to closing, so the idle wait is not counted.
  tally.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(batch.last_end - batch.started).count();
  return BatchSummaryLine(tally);
}

void BatchLedger::Asked(const std::string& client, std::int64_t skipped, BatchClock::time_point now) {
  Batch& batch = Open(client, now);
  batch.tally.skipped += skipped;
  if (batch.running == 0) batch.last_end = now;
}

void BatchLedger::UploadStarted(const std::string& client, BatchClock::time_point now) {
  ++Open(client, now).running;
}

void BatchLedger::UploadEnded(const std::string& client, bool completed, std::int64_t bytes,
                              BatchClock::time_point now) {
  Batch& batch = Open(client, now);
  // A failed upload still moves last_end, so it adds to the batch's time but not to its files or
  // bytes.
  if (batch.running > 0) --batch.running;
  batch.last_end = now;
  if (!completed) return;
  ++batch.tally.received;
  batch.tally.bytes += bytes;
}

std::string BatchLedger::End(const std::string& client) {
  auto found = batches_.find(client);
  if (found == batches_.end()) return "";
  std::string line = Close(found->second);
  batches_.erase(found);
  return line;
}

std::vector<std::string> BatchLedger::EndIdle(BatchClock::time_point now) {
  std::vector<std::string> lines;
  for (auto it = batches_.begin(); it != batches_.end();) {
    // A batch that received and skipped nothing closes without a log line.
    if (it->second.running > 0 || now - it->second.last_end < kIdle) {
      ++it;
      continue;
    }
    std::string line = Close(it->second);
    if (!line.empty()) lines.push_back(std::move(line));
    it = batches_.erase(it);
  }
  return lines;
}

bool BatchLedger::NextIdle(BatchClock::time_point& when) const {
  bool any = false;
  for (const auto& entry : batches_) {
    if (entry.second.running > 0) continue;
    const BatchClock::time_point idle = entry.second.last_end + kIdle;
    if (!any || idle < when) when = idle;
    any = true;
  }
  return any;
}

namespace {

// The process's ledger and its clock thread. Made once and never destroyed: the thread
// sleeps in it until the program exits.
struct LiveLedger {
  std::mutex mutex;
  std::condition_variable changed;
  BatchLedger ledger;  // guarded by mutex
};

void WatchIdle(LiveLedger* live) {
  std::unique_lock<std::mutex> lock(live->mutex);
  for (;;) {
    BatchClock::time_point when;
    if (live->ledger.NextIdle(when)) {
      // The thread wakes at the earliest deadline or when notified. An early or spurious wake does
      // no harm, because EndIdle checks every deadline against the clock again.
      live->changed.wait_until(lock, when);
    } else {
      live->changed.wait(lock);
    }
    std::vector<std::string> lines = live->ledger.EndIdle(BatchClock::now());
    if (lines.empty()) continue;
    lock.unlock();  // the log takes its own lock; never hold ours across it
    for (const std::string& line : lines) support::AppendLog(line);
    lock.lock();
  }
}

LiveLedger& Live() {
  // The static is initialized once even under concurrent first calls, so only one watcher thread
  // starts.
  static LiveLedger* live = [] {
    auto* made = new LiveLedger;
    std::thread(WatchIdle, made).detach();
    return made;
  }();
  return *live;
}

template <typename Change>
void Update(Change change) {
  LiveLedger& live = Live();
  {
    std::lock_guard<std::mutex> guard(live.mutex);
    change(live.ledger);
  }
  // The notification makes the watcher recompute its deadline after a batch is added or its last
  // end moves.
  live.changed.notify_one();
}

}  // namespace

void NoteBatchQuestion(const std::string& client, std::int64_t skipped) {
  Update([&](BatchLedger& ledger) { ledger.Asked(client, skipped, BatchClock::now()); });
}

void EndBatchOf(const std::string& client) {
  std::string line;
  Update([&](BatchLedger& ledger) { line = ledger.End(client); });
  if (!line.empty()) support::AppendLog(line);
}

BatchTicket::BatchTicket(std::string client) : client_(std::move(client)) {
  // An upload counts as running from construction to destruction. Its bytes count only if
  // Completed was called before the destructor runs.
  Update([&](BatchLedger& ledger) { ledger.UploadStarted(client_, BatchClock::now()); });
}

BatchTicket::~BatchTicket() {
  Update([&](BatchLedger& ledger) {
    ledger.UploadEnded(client_, completed_, bytes_, BatchClock::now());
  });
}

void BatchTicket::Completed(std::int64_t bytes) {
  completed_ = true;
  bytes_ = bytes;
}

}  // namespace transfer
