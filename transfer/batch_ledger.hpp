#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A batch is what one client sends in one go: from its first question or upload until the
// page says it is done, or until no upload of it has run for a minute. Its end is told in
// one log line. The ledger is keyed by the client's address; the process keeps one, which
// the upload routes feed and a clock thread of its own ends when idle.
//
// Lock order: the ledger's mutex is a leaf; the upload receiver takes it under UploadLock.

namespace transfer {

using BatchClock = std::chrono::steady_clock;

/// What one batch did.
struct BatchTally {
  std::int64_t received = 0;  // files completed
  std::int64_t skipped = 0;   // files the PC already held, not sent
  std::int64_t bytes = 0;     // file bytes received (a resume counts only what it sent)
  std::int64_t elapsed_ms = 0;  // from its start to its last upload's end
};

/// "本批收到38个文件（已有374个，跳过），共1.2GB，用时3分12秒，平均6.4MB/s\r\n"; the
/// parenthesis only with skipped files, the bytes, time and speed only with received ones;
/// "" when the batch did nothing.
std::string BatchSummaryLine(const BatchTally& tally);
/// "1.2GB", "640KB", "12B": binary units, one decimal from KB on.
std::string ByteCountText(std::int64_t bytes);
/// "12秒", "3.2秒" (under 10 s), "3分12秒", "1小时0分5秒".
std::string DurationText(std::int64_t ms);

/// The batches of all clients, with times passed in. Not thread safe.
class BatchLedger {
 public:
  static constexpr auto kIdle = std::chrono::minutes(1);

  void Asked(const std::string& client, std::int64_t skipped, BatchClock::time_point now);
  void UploadStarted(const std::string& client, BatchClock::time_point now);
  void UploadEnded(const std::string& client, bool completed, std::int64_t bytes,
                   BatchClock::time_point now);
  /// Ends the client's batch: its summary line, "" when it has none or it did nothing.
  std::string End(const std::string& client);
  /// Ends every batch with no upload running and none ended for kIdle; their lines.
  std::vector<std::string> EndIdle(BatchClock::time_point now);
  /// When the next batch may turn idle; false when none can.
  bool NextIdle(BatchClock::time_point& when) const;

 private:
  struct Batch {
    BatchTally tally;
    BatchClock::time_point started, last_end;
    std::int64_t running = 0;  // uploads of the batch in progress
  };
  Batch& Open(const std::string& client, BatchClock::time_point now);
  static std::string Close(const Batch& batch);

  std::map<std::string, Batch> batches_;
};

/// The process's ledger, thread safe: a question answered with `skipped` files held.
void NoteBatchQuestion(const std::string& client, std::int64_t skipped);
/// Ends the client's batch now (the page says it is done), logging its summary.
void EndBatchOf(const std::string& client);

/// One upload of a batch, from its start until this object goes (completed or not).
class BatchTicket {
 public:
  explicit BatchTicket(std::string client);
  ~BatchTicket();
  BatchTicket(const BatchTicket&) = delete;
  BatchTicket& operator=(const BatchTicket&) = delete;
  /// The upload completed, `bytes` of it sent in this upload.
  void Completed(std::int64_t bytes);

 private:
  std::string client_;
  bool completed_ = false;
  std::int64_t bytes_ = 0;
};

}  // namespace transfer
