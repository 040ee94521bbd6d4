#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace platform {

/// Texts waiting for an output that may stall (a pipe nobody reads). Past `max_bytes` the
/// oldest are dropped and their lines counted; the next batch taken starts with one log
/// line that says how many went, so a reader sees the gap once output moves again. Not
/// thread safe: the writer and those who add guard it with one lock.
class OutputBacklog {
 public:
  struct Piece {
    bool gbk;          // a log text, still GBK; otherwise UTF-8 ready to write
    std::string text;
  };

  explicit OutputBacklog(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  /// Queues `text`; true when the backlog was empty before (the writer may be asleep).
  bool Add(bool gbk, std::string text);
  /// Everything waiting, oldest first, led by the dropped-lines notice when lines were lost.
  std::deque<Piece> TakeAll();
  /// Forgets what waits (the log was emptied); dropped lines stay counted.
  void Clear();
  bool Empty() const { return pieces_.empty() && dropped_lines_ == 0; }
  std::size_t Bytes() const { return bytes_; }

 private:
  // Texts of one kind merge into pieces up to this size: few allocations for a busy log,
  // yet dropping a piece loses only a small run of lines.
  static constexpr std::size_t kPieceBytes = 16 * 1024;

  std::size_t max_bytes_;
  std::deque<Piece> pieces_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_lines_ = 0;
};

/// The log line that reports `count` log lines lost while the output was stalled (GBK).
std::string DroppedLinesNotice(std::uint64_t count);

}  // namespace platform
