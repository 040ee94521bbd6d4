#include "platform/common/output_backlog.hpp"

#include <algorithm>

namespace platform {
namespace {

// A lost text counts as the lines it ends; a piece without an end of line as one.
std::uint64_t LinesIn(const std::string& text) {
  const auto ends = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return std::max<std::uint64_t>(ends, 1);
}

}  // namespace

bool OutputBacklog::Add(bool gbk, std::string text) {
  const bool was_empty = pieces_.empty();
  bytes_ += text.size();
  if (!pieces_.empty() && pieces_.back().gbk == gbk && pieces_.back().text.size() < kPieceBytes) {
    pieces_.back().text += text;
  } else {
    pieces_.push_back(Piece{gbk, std::move(text)});
  }
  // The newest piece always stays, however large: it is what the reader will see next.
  while (bytes_ > max_bytes_ && pieces_.size() > 1) {
    dropped_lines_ += LinesIn(pieces_.front().text);
    bytes_ -= pieces_.front().text.size();
    pieces_.pop_front();
  }
  return was_empty;
}

std::deque<OutputBacklog::Piece> OutputBacklog::TakeAll() {
  std::deque<Piece> batch;
  batch.swap(pieces_);
  bytes_ = 0;
  if (dropped_lines_ > 0) {
    batch.push_front(Piece{true, DroppedLinesNotice(dropped_lines_)});
    dropped_lines_ = 0;
  }
  return batch;
}

void OutputBacklog::Clear() {
  pieces_.clear();
  bytes_ = 0;
}

std::string DroppedLinesNotice(std::uint64_t count) {
  return "输出堵塞，丢弃了" + std::to_string(count) + "条记录\r\n";
}

}  // namespace platform
